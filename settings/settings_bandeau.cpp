// Per-recorder video-strip layout, window geometry and view options.

#include "settings.h"
#include "settingslog.h"

#include <QMap>

namespace {
// Builds the key for a per-recorder strip value as "bandeau/<server>/visu_bandeau/<name>". For
// example, server "rec" and name "bandeau_top" give "bandeau/rec/visu_bandeau/bandeau_top". The
// server text goes in verbatim, so any '/' it holds adds group levels.
QString strip(const QString& server, const QString& name)
{
    return QStringLiteral("bandeau/") + server + QStringLiteral("/visu_bandeau/") + name;
}

// Places per-camera values in their own subgroup named "camera" plus the number, beside the
// strip-wide values. For example, camera 3 and "bandeau_cell_row" give
// "bandeau/rec/visu_bandeau/camera3/bandeau_cell_row". A negative number yields "camera-1".
QString cell(const QString& server, int camera, const QString& name)
{
    return QStringLiteral("bandeau/") + server + QStringLiteral("/visu_bandeau/camera") +
           QString::number(camera) + QLatin1Char('/') + name;
}

// Window geometry for a recorder's strip sits in "bandeau/<server>/geometry", a sibling of
// visu_bandeau under the same server group. A copy of the whole "bandeau/<server>" group, as in
// migrate_server_scoped, therefore carries both the layout and the geometry.
QString strip_geometry(const QString& server, const QString& name)
{
    return QStringLiteral("bandeau/") + server + QStringLiteral("/geometry/") + name;
}

// The port part of "host:port" is digits only, or absent.
bool is_port(const QString& text)
{
    // An empty port is refused, so an address ending in a bare colon such as "rec:" never matches
    // in find_server_scoped_key.
    if (text.isEmpty())
        return false;
    // Only the ASCII digits 0 to 9 pass; no range is checked, so "99999" is accepted.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}
} // namespace

// Every call is logged with the server before the read. The count defaults to 0 when nothing is
// stored.
int Settings::get_bandeau_ActiveCams(const QString& server) const
{
    settings_log().info(QStringLiteral("get_bandeau_ActiveCams + ") + server);
    return read_int(strip(server, QStringLiteral("bandeau_nb_active_cam")), QStringLiteral("0"));
}
int Settings::get_bandeau_orientation(const QString& server) const
{
    return read_int(strip(server, QStringLiteral("bandeau_orientation")), QStringLiteral("0"));
}
int Settings::get_bandeau_qualite(const QString& server) const
{
    return read_int(strip(server, QStringLiteral("bandeau_qualite")), QStringLiteral("0"));
}
int Settings::get_bandeau_top(const QString& server) const
{
    // The top and overlay flags default to 1. The other strip-wide integers here default to 0.
    return read_int(strip(server, QStringLiteral("bandeau_top")), QStringLiteral("1"));
}
int Settings::get_bandeau_overlay(const QString& server) const
{
    return read_int(strip(server, QStringLiteral("bandeau_overlay")), QStringLiteral("1"));
}
int Settings::get_bandeau_motion(const QString& server) const
{
    return read_int(strip(server, QStringLiteral("bandeau_motion")), QStringLiteral("0"));
}
int Settings::get_bandeau_grid_rows(const QString& server) const
{
    return read_int(strip(server, QStringLiteral("bandeau_grid_rows")), QStringLiteral("0"));
}
int Settings::get_bandeau_grid_cols(const QString& server) const
{
    return read_int(strip(server, QStringLiteral("bandeau_grid_cols")), QStringLiteral("0"));
}
int Settings::get_bandeau_aspect(const QString& server) const
{
    return read_int(strip(server, QStringLiteral("bandeau_aspect")), QStringLiteral("0"));
}
int Settings::get_bandeau_autolaunch(const QString& server) const
{
    return read_int(strip(server, QStringLiteral("bandeau_autolaunch")), QStringLiteral("0"));
}
int Settings::get_bandeau_timestamp(const QString& server) const
{
    return read_int(strip(server, QStringLiteral("bandeau_timestamp")), QStringLiteral("0"));
}
// Cell getters fall back to -1 when the camera's value is absent, except the index, which falls
// back to 0, and the spans, which fall back to 1. A maintainer adding a cell value should pick its
// default with the same care, because callers get that number back for unconfigured cameras.
int Settings::get_bandeau_camera_id(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_camera_id")), QStringLiteral("-1"));
}
int Settings::get_bandeau_camera_index(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_camera_index")), QStringLiteral("0"));
}
int Settings::get_bandeau_cell_row(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_cell_row")), QStringLiteral("-1"));
}
int Settings::get_bandeau_cell_col(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_cell_col")), QStringLiteral("-1"));
}
// A cell with no stored span reads as spanning one row, and the column span below does the same.
int Settings::get_bandeau_cell_row_span(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_cell_row_span")), QStringLiteral("1"));
}
int Settings::get_bandeau_cell_col_span(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_cell_col_span")), QStringLiteral("1"));
}
// The key name is "bandeau_camera_quality", not a "bandeau_cell_" name. It must stay equal to the
// one written in set_bandeau_cell, or stored qualities would read back as -1.
int Settings::get_bandeau_camera_quality(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_camera_quality")), QStringLiteral("-1"));
}
int Settings::get_bandeau_cell_timestamp(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_cell_timestamp")), QStringLiteral("-1"));
}
int Settings::get_bandeau_cell_aspect(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_cell_aspect")), QStringLiteral("-1"));
}
int Settings::get_bandeau_cell_motion(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_cell_motion")), QStringLiteral("-1"));
}
int Settings::get_bandeau_cell_overlay(const QString& server, int camera) const
{
    return read_int(cell(server, camera, QStringLiteral("bandeau_cell_overlay")), QStringLiteral("-1"));
}

// Writes only the six strip-wide values. Grid size, aspect, autolaunch and timestamp have their
// own setters and are left untouched here. No sync follows, unlike migrate_server_scoped.
void Settings::set_bandeau(const QString& server, int nb_active_cam, int orientation, int qualite, int top,
                           int overlay, int motion)
{
    m_store->setValue(strip(server, QStringLiteral("bandeau_nb_active_cam")), nb_active_cam);
    m_store->setValue(strip(server, QStringLiteral("bandeau_orientation")), orientation);
    m_store->setValue(strip(server, QStringLiteral("bandeau_qualite")), qualite);
    m_store->setValue(strip(server, QStringLiteral("bandeau_top")), top);
    m_store->setValue(strip(server, QStringLiteral("bandeau_overlay")), overlay);
    m_store->setValue(strip(server, QStringLiteral("bandeau_motion")), motion);
}

void Settings::set_bandeau_grid(const QString& server, int rows, int cols)
{
    m_store->setValue(strip(server, QStringLiteral("bandeau_grid_rows")), rows);
    m_store->setValue(strip(server, QStringLiteral("bandeau_grid_cols")), cols);
}

void Settings::set_bandeau_aspect(const QString& server, int value)
{
    m_store->setValue(strip(server, QStringLiteral("bandeau_aspect")), value);
}

void Settings::set_bandeau_autolaunch(const QString& server, int value)
{
    m_store->setValue(strip(server, QStringLiteral("bandeau_autolaunch")), value);
}

void Settings::set_bandeau_timestamp(const QString& server, int value)
{
    m_store->setValue(strip(server, QStringLiteral("bandeau_timestamp")), value);
}

// The id arrives as text and is stored as given. get_bandeau_camera_id reads it back through
// read_int as an integer.
void Settings::set_bandeau_camera(const QString& server, int camera, const QString& name, const QString& id,
                                  int index)
{
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_camera_name")), name);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_camera_id")), id);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_camera_index")), index);
}

// Writes all nine values of one camera's cell. The quality argument lands under
// "bandeau_camera_quality", the key get_bandeau_camera_quality reads.
void Settings::set_bandeau_cell(const QString& server, int camera, int row, int col, int row_span,
                                int col_span, int quality, int timestamp, int aspect, int motion, int overlay)
{
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_cell_row")), row);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_cell_col")), col);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_cell_row_span")), row_span);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_cell_col_span")), col_span);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_camera_quality")), quality);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_cell_timestamp")), timestamp);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_cell_aspect")), aspect);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_cell_motion")), motion);
    m_store->setValue(cell(server, camera, QStringLiteral("bandeau_cell_overlay")), overlay);
}

// Returns {x, y, width, height}, in the same order as set_bandeau_geometry's arguments. When
// nothing is stored the result is {0, 0, -1, -1}.
std::array<int, 4> Settings::get_bandeau_geometry(const QString& server) const
{
    return {read_int(strip_geometry(server, QStringLiteral("x")), 0),
            read_int(strip_geometry(server, QStringLiteral("y")), 0),
            read_int(strip_geometry(server, QStringLiteral("width")), -1),
            read_int(strip_geometry(server, QStringLiteral("height")), -1)};
}

void Settings::set_bandeau_geometry(const QString& server, int x, int y, int width, int height)
{
    m_store->setValue(strip_geometry(server, QStringLiteral("x")), x);
    m_store->setValue(strip_geometry(server, QStringLiteral("y")), y);
    m_store->setValue(strip_geometry(server, QStringLiteral("width")), width);
    m_store->setValue(strip_geometry(server, QStringLiteral("height")), height);
}

// With nothing stored this builds QRect(0, 0, -1, -1). Its right and bottom edges fall at -2, so
// QRect::isValid() is false for it.
QRect Settings::get_geometry() const
{
    return QRect(read_int(QStringLiteral("geometry/x"), 0), read_int(QStringLiteral("geometry/y"), 0),
                 read_int(QStringLiteral("geometry/width"), -1),
                 read_int(QStringLiteral("geometry/height"), -1));
}

// The default is the text "true", which converts to true, so a first start with no saved state
// reports the window as maximized.
bool Settings::is_maximized() const
{
    return m_store->value(QStringLiteral("geometry/maximized"), QStringLiteral("true")).toBool();
}

// Main-window geometry lives under the top-level "geometry" group, separate from each recorder's
// strip geometry under "bandeau/<server>/geometry".
void Settings::set_geometry(int x, int y, int width, int height, bool maximized)
{
    m_store->setValue(QStringLiteral("geometry/x"), x);
    m_store->setValue(QStringLiteral("geometry/y"), y);
    m_store->setValue(QStringLiteral("geometry/width"), width);
    m_store->setValue(QStringLiteral("geometry/height"), height);
    m_store->setValue(QStringLiteral("geometry/maximized"), maximized);
}

int Settings::get_debug() const
{
    return read_int(QStringLiteral("debug"), QStringLiteral("0"));
}

void Settings::set_debug(int value)
{
    m_store->setValue(QStringLiteral("debug"), value);
}

QString Settings::get_hardware_decoder() const
{
    // Returns an empty string when no decoder name has been stored.
    return m_store->value(QStringLiteral("hardware_decode/hardware_decoder"), QString()).toString();
}

void Settings::set_hardware_decoder(const QString& name)
{
    m_store->setValue(QStringLiteral("hardware_decode/hardware_decoder"), name);
}

bool Settings::get_use_system_proxy() const
{
    // The default text "false" converts to false, so the system proxy is off until it is set.
    return m_store->value(QStringLiteral("network_proxy/use_system_proxy"), QStringLiteral("false")).toBool();
}

void Settings::set_use_system_proxy(bool on)
{
    m_store->setValue(QStringLiteral("network_proxy/use_system_proxy"), on);
}

// Workspace values are grouped per server under "workspace/<server>". This is the second of the
// two sections migrate_server_scoped copies.
int Settings::get_workspace_autoload(const QString& server) const
{
    return read_int(QStringLiteral("workspace/") + server + QStringLiteral("/workspace_autoload"),
                    QStringLiteral("0"));
}

void Settings::set_workspace_autoload(const QString& server, int value)
{
    m_store->setValue(QStringLiteral("workspace/") + server + QStringLiteral("/workspace_autoload"), value);
}

int Settings::get_serv_streaming() const
{
    // The value is scoped to whatever current_favoris_key() returns at call time, so it follows
    // the current favourite. It reads -1 when unset.
    return read_int(current_favoris_key() + QStringLiteral("/params/serv_streaming"), QStringLiteral("-1"));
}

void Settings::set_serv_streaming(int value)
{
    m_store->setValue(current_favoris_key() + QStringLiteral("/params/serv_streaming"), value);
}

QString Settings::find_server_scoped_key(const QString& host, const QString& login) const
{
    // Without both a host and a login, nothing is scanned and the result is empty.
    if (host.isEmpty() || login.isEmpty())
        return QString();
    const QString suffix = QLatin1Char('-') + login;
    QStringList candidates;
    for (const QString& scheme : child_groups(QStringLiteral("bandeau"))) {
        for (const QString& rest : child_groups(QStringLiteral("bandeau/") + scheme)) {
            // The login must match case for case. For login "bob" the suffix is "-bob".
            if (!rest.endsWith(suffix, Qt::CaseSensitive))
                continue;
            // The whole address must be the host, or the host and a port: a login
            // holding "-" must not make another recorder's name end the same way.
            const QString address = rest.left(rest.size() - suffix.size());
            // Only the first colon splits host from port. "rec:8080" gives host "rec" and port
            // "8080", while "rec" alone is compared whole. The host comparison ignores case.
            const int colon = address.indexOf(QLatin1Char(':'));
            const QString address_host = colon < 0 ? address : address.left(colon);
            if (address_host.compare(host, Qt::CaseInsensitive) != 0)
                continue;
            // For host "rec" and login "bob", the group "rec:abc-bob" is skipped because "abc" is
            // not a port. The group "rec-x-bob" is also skipped, because its host "rec-x" differs
            // from "rec".
            if (colon >= 0 && !is_port(address.mid(colon + 1)))
                continue;
            candidates << scheme + QStringLiteral("//") + rest;
        }
    }
    // Zero matches and several matches both yield an empty result, with the count logged, so an
    // ambiguous case never picks one recorder.
    if (candidates.size() == 1)
        return candidates.first();
    settings_log().info(QStringLiteral("find server scoped key :: ") + QString::number(candidates.size()) +
                        QStringLiteral(" candidat(s), aucune reprise"));
    return QString();
}

// Copies the "bandeau" and "workspace" groups of source to destination, one section at a time. It
// returns true if at least one section was copied. Source keys are never removed.
bool Settings::migrate_server_scoped(const QString& source, const QString& destination)
{
    // An empty name or identical names copy nothing and return false.
    if (source.isEmpty() || destination.isEmpty() || source == destination)
        return false;
    bool copied = false;
    for (const QString& section : {QStringLiteral("bandeau"), QStringLiteral("workspace")}) {
        const QString from = section + QLatin1Char('/') + source;
        const QString to = section + QLatin1Char('/') + destination;
        // All source values are read into the map first, with paths relative to from, before the
        // destination is checked or written.
        QMap<QString, QVariant> values;
        for (const QString& key : all_keys(from))
            values.insert(key, m_store->value(from + QLatin1Char('/') + key));
        if (values.isEmpty())
            continue;
        // A destination holding any key at all blocks the whole section; nothing is merged. For
        // example, a destination that already has only geometry keys keeps its layout unset.
        if (!all_keys(to).isEmpty()) {
            settings_log().info(QStringLiteral("migrate server scoped :: ") + section +
                                QStringLiteral(" :: destination déjà configurée, reprise ignorée"));
            continue;
        }
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            m_store->setValue(to + QLatin1Char('/') + it.key(), it.value());
        settings_log().info(QStringLiteral("migrate server scoped :: ") + section + QStringLiteral(" :: ") +
                            QString::number(values.size()) + QStringLiteral(" clés reprises"));
        copied = true;
    }
    // The store is synced only when something was written.
    if (copied)
        m_store->sync();
    return copied;
}
