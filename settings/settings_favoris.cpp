// Favourite recorders: reading and changing one, ids, group order, creation,
// moves and removal.

#include "favoriskey.h"
#include "settings.h"
#include "settingslog.h"

#include <QMap>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace {
// Value names inside each favourite's group. Login, label, address, URL and extra are written
// through write_encrypted and read through decrypt_value, while the id and the named values below
// are stored as plain text.
const QString kId = QStringLiteral("0");
const QString kLogin = QStringLiteral("1");
const QString kLabel = QStringLiteral("2");
const QString kAddress = QStringLiteral("3");
const QString kUrl = QStringLiteral("4");
const QString kExtra = QStringLiteral("5");
const QString kGroup = QStringLiteral("serv_group");
const QString kPosition = QStringLiteral("serv_group_position");
const QString kAutoConnect = QStringLiteral("serv_auto_connect");

// Short alias for the settings logger used throughout this file.
const ZRLogger& log()
{
    return settings_log();
}
} // namespace

QString Settings::get_favoris_group(const QString& key) const
{
    // An empty string means the favourite belongs to no group; add_favoris uses that empty name as
    // its "no group".
    return m_store->value(fav_path(key, kGroup), QString()).toString();
}

QString Settings::get_favoris_migrate_from(const QString& key) const
{
    return m_store->value(fav_path(key, QStringLiteral("serv_migrate_from")), QString()).toString();
}

void Settings::set_favoris_migrate_from(const QString& key, const QString& text)
{
    // Written and synced at once so the marker survives an abrupt exit, and the removal below does
    // the same.
    m_store->setValue(fav_path(key, QStringLiteral("serv_migrate_from")), text);
    m_store->sync();
}

void Settings::remove_favoris_migrate_from(const QString& key)
{
    m_store->remove(fav_path(key, QStringLiteral("serv_migrate_from")));
    m_store->sync();
}

QString Settings::is_favoris_auto_connect(const QString& key) const
{
    // Any stored text containing "true" counts as on. The result is the text "true" or an empty
    // string, not a bool.
    const QString text = m_store->value(fav_path(key, kAutoConnect), QStringLiteral("false")).toString();
    return text.contains(QLatin1String("true")) ? QStringLiteral("true") : QString();
}

int Settings::get_favoris_id(const QString& key) const
{
    // An empty key returns -1 without touching the store.
    if (key.isEmpty())
        return -1;
    // The id is read as text and parsed in base 10. A missing value gives "-1", so -1, and a
    // non-numeric text gives 0.
    return m_store->value(fav_path(key, kId), -1).toString().toInt(nullptr, 10);
}

void Settings::set_favoris_id(const QString& key, int id)
{
    settings_log_tight().info(QStringLiteral("set_favoris_id :: setValue"));
    // The log line is written on every call, but the id is stored only for an existing favourite.
    if (has_favoris(key))
        m_store->setValue(fav_path(key, kId), id);
}

void Settings::set_favoris_ssl_expiration_date(const QString& key, const QString& date)
{
    if (has_favoris(key))
        m_store->setValue(fav_path(key, QStringLiteral("serv_ssl_expiration_date")), date);
}

QString Settings::get_current_favoris_qualite() const
{
    const QString key = current_favoris_key();
    // With no current favourite present, an empty string is returned rather than the stored
    // default.
    if (!has_favoris(key))
        return QString();
    return m_store->value(fav_path(key, QStringLiteral("serv_qualite")), QLatin1String("")).toString();
}

void Settings::set_current_favoris_qualite(const QString& qualite)
{
    const QString key = current_favoris_key();
    if (has_favoris(key))
        m_store->setValue(fav_path(key, QStringLiteral("serv_qualite")), qualite);
}

void Settings::scan_favoris(const QString& key, const QString& text) const
{
    Q_UNUSED(key)
    Q_UNUSED(text)
    for (const QString& favourite : favoris_keys())
        Q_UNUSED(favourite)
}

// Keys that fail favoris_key::is_favoris_key give a default-constructed record. Otherwise each
// field is read from the favourite's group, decrypting only non-empty stored values.
FavorisRecord Settings::get_favoris(const QString& key) const
{
    FavorisRecord record;
    if (!favoris_key::is_favoris_key(key))
        return record;
    // Skipping decrypt_value for an empty stored text leaves absent fields empty instead of
    // passing "" to the decryptor.
    const auto deciphered = [&](const QString& name) {
        const QString stored = m_store->value(fav_path(key, name), QString()).toString();
        return stored.isEmpty() ? QString() : decrypt_value(stored);
    };
    const auto plain = [&](const QString& name) {
        return m_store->value(fav_path(key, name), QString()).toString();
    };
    record.id = get_favoris_id(key);
    record.login = deciphered(kLogin);
    record.extra = deciphered(kExtra);
    record.address = deciphered(kAddress);
    record.port = plain(QStringLiteral("serv_port"));
    record.label = deciphered(kLabel);
    // https holds when the stored text contains "true"; a missing value reads as not https.
    record.https = plain(QStringLiteral("serv_ishttps")).contains(QLatin1String("true"));
    record.key = key;
    record.ssl_expiration_date = plain(QStringLiteral("serv_ssl_expiration_date"));
    const QString url = deciphered(kUrl);
    // An empty decrypted URL leaves record.url at whatever FavorisRecord starts with.
    if (!url.isEmpty())
        record.url = url;
    // A missing position reads "-1", parsing to -1. The record's own default is kept only when an
    // empty string is stored, and non-numeric text parses to 0.
    const QString position = m_store->value(fav_path(key, kPosition), -1).toString();
    if (!position.isEmpty())
        record.group_position = position.toInt(nullptr, 10);
    record.auto_connect = is_favoris_auto_connect(key);
    return record;
}

QString Settings::get_favoris_auto_connect() const
{
    QString found;
    // Every favourite is checked and found is overwritten on each hit. If several are marked, the
    // last one in favoris_keys() order is returned; if none is, the result is empty.
    for (const QString& key : favoris_keys()) {
        settings_log_tight().info(QStringLiteral("get_favoris_auto_connect + ") + key);
        if (m_store->value(fav_path(key, kAutoConnect), QStringLiteral("false"))
                .toString()
                .contains(QLatin1String("true")))
            found = key;
    }
    return found;
}

QStringList Settings::get_other_favoris_labels(const QString& key) const
{
    QStringList labels;
    for (const QString& other : favoris_keys()) {
        // An empty key excludes nothing, so every favourite's label is gathered.
        if (!key.isEmpty() && other == key)
            continue;
        bool ok = false;
        const QString label =
            decrypt_value(m_store->value(fav_path(other, kLabel), QString()).toString(), &ok);
        // Labels whose decryption reports failure are left out silently, so the list can be
        // shorter than the number of favourites.
        if (ok)
            labels << label;
    }
    return labels;
}

// Moves a favourite to a new host and port. It copies all of its values, rewrites the address and
// URL, and stores them under a key built from the old id section plus favoris_key::older(address,
// login). It returns the new key, or empty on any failure with the store unchanged.
QString Settings::set_favoris_endpoint(const QString& key, const QString& host, const QString& port)
{
    if (key.isEmpty() || host.isEmpty() || !has_favoris(key))
        return QString();

    QMap<QString, QVariant> values;
    const QString base = favoris_section() + QLatin1Char('/') + key;
    for (const QString& name : all_keys(base))
        values.insert(name, m_store->value(base + QLatin1Char('/') + name));

    bool ok = false;
    const QString url_text = decrypt_value(values.value(kUrl).toString(), &ok);
    // The stored URL is the template whose host and port are replaced. Without it the endpoint
    // cannot be rebuilt.
    if (!ok || url_text.isEmpty()) {
        log().error(QStringLiteral("set favoris endpoint :: URL d'auto-connexion illisible"));
        return QString();
    }
    QUrl url(url_text, QUrl::TolerantMode);
    if (!url.isValid())
        return QString();
    url.setHost(host);
    // An empty port clears the URL's port with -1 rather than leaving the old one.
    url.setPort(port.isEmpty() ? -1 : port.toInt(nullptr, 10));

    // For example, host "rec" and port "8443" give the address "rec:8443", while an empty port
    // gives "rec".
    const QString address = port.isEmpty() ? host : host + QLatin1Char(':') + port;
    const QString login = decrypt_value(values.value(kLogin).toString());
    const QString new_key =
        favoris_key::id_section(key) + QLatin1Char('-') + favoris_key::older(address, login);
    values.insert(kAddress, encrypt_value(address));
    values.insert(kUrl, encrypt_value(url.toString()));

    // The clash check comes before any write, so a refusal leaves both favourites as they were.
    if (new_key != key && has_favoris(new_key)) {
        log().error(QStringLiteral("set favoris endpoint :: un favori occupe déjà cette adresse"));
        return QString();
    }
    // Values are written under the new key before the old group is removed. When the key is
    // unchanged, they are rewritten in place and nothing is removed.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_store->setValue(fav_path(new_key, it.key()), it.value());
    if (new_key != key)
        m_store->remove(favoris_section() + QLatin1Char('/') + key);
    m_store->sync();
    return new_key;
}

bool Settings::set_favoris_label(const QString& key, const QString& label)
{
    if (key.isEmpty() || label.isEmpty())
        return false;
    if (!has_favoris(key)) {
        log().warn(QStringLiteral("set favoris label :: favori introuvable dans le jeu courant"));
        return false;
    }
    // Only the label value changes; the key, which does not contain the label, stays the same.
    write_encrypted(key, kLabel, label);
    m_store->sync();
    return true;
}

void Settings::set_favoris_auto_connect(const QString& key)
{
    // Toggles the named favourite and forces every other one to "false", so afterwards at most one
    // is on. A key not among the favourites switches them all off. No sync follows.
    for (const QString& other : favoris_keys()) {
        bool on = false;
        if (other == key)
            on = !m_store->value(fav_path(other, kAutoConnect), QStringLiteral("false"))
                      .toString()
                      .contains(QLatin1String("true"));
        m_store->setValue(fav_path(other, kAutoConnect),
                          on ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

// Ids and positions.

int Settings::get_last_favoris_id() const
{
    // No favourites gives -1. Otherwise the maximum starts at 0, so favourites whose ids all read
    // -1 give 0, and add_favoris then tries id 1.
    const QStringList keys = favoris_keys();
    if (keys.isEmpty())
        return -1;
    int last = 0;
    for (const QString& key : keys)
        last = std::max(
            last, m_store->value(fav_path(key, kId), QStringLiteral("-1")).toString().toInt(nullptr, 10));
    return last;
}

int Settings::get_last_group_position(const QString& group) const
{
    // The result is -1 when the group has no members or none has a stored position.
    int last = -1;
    for (const QString& key : favoris_keys())
        if (get_favoris_group(key) == group)
            last = std::max(last, read_int(fav_path(key, kPosition), -1));
    return last;
}

int Settings::get_favoris_count_in_group(const QString& group) const
{
    const QStringList keys = favoris_keys();
    return int(std::count_if(keys.cbegin(), keys.cend(),
                             [&](const QString& key) { return get_favoris_group(key) == group; }));
}

QStringList Settings::get_last_favoris() const
{
    const QStringList keys = favoris_keys();
    // Returns a list holding at most the last key in favoris_keys() order.
    return keys.isEmpty() ? QStringList() : QStringList{keys.last()};
}

bool Settings::has_duplicate_favoris_id(const QString& id) const
{
    // Without an id the question is whether any id occurs twice. The ids are gathered
    // rather than asked about one by one: a favourite whose stored id is the empty text
    // would otherwise ask the same question again, without end.
    QStringList seen;
    int count = 0;
    for (const QString& key : favoris_keys()) {
        // Keys without '-' are not counted.
        if (!key.contains(QLatin1Char('-')))
            continue;
        // Ids are compared as stored text. Two favourites without an id both read "-1" and so
        // count as duplicates.
        const QString own = m_store->value(fav_path(key, kId), -1).toString();
        if (id.isEmpty()) {
            if (seen.contains(own))
                return true;
            seen << own;
        } else if (own == id && ++count >= 2) {
            return true;
        }
    }
    return false;
}

bool Settings::has_duplicate_group_position(const QString& group) const
{
    // Positions are compared as text, so two members with no position, both "-1", count as a
    // duplicate.
    QStringList seen;
    for (const QString& key : favoris_keys()) {
        if (!key.contains(QLatin1Char('-')) || get_favoris_group(key) != group)
            continue;
        const QString position = m_store->value(fav_path(key, kPosition), -1).toString();
        if (seen.contains(position))
            return true;
        seen << position;
    }
    return false;
}

void Settings::renumber_favoris_ids()
{
    // Ids become 0, 1, 2 and so on in favoris_keys() order. Key names and positions are untouched,
    // and no sync follows.
    int id = 0;
    for (const QString& key : favoris_keys())
        m_store->setValue(fav_path(key, kId), id++);
}

// Returns a group's members ordered by position, leaving out except. Missing or negative positions
// sort last as INT_MAX. stable_sort keeps favoris_keys() order among equal positions. For example,
// a:2, b:-1 and c:0 give c, a, b.
QStringList Settings::sorted_group_members(const QString& group, const QString& except) const
{
    QList<QPair<int, QString>> members;
    for (const QString& key : favoris_keys()) {
        if (key == except || get_favoris_group(key) != group)
            continue;
        const int position = read_int(fav_path(key, kPosition), -1);
        members.append({position < 0 ? INT_MAX : position, key});
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList order;
    for (const auto& member : members)
        order << member.second;
    return order;
}

void Settings::write_positions(const QStringList& order)
{
    // Positions become exactly 0 to n-1 in list order, which removes gaps and duplicates, and the
    // store is synced.
    for (int i = 0; i < order.size(); ++i)
        m_store->setValue(fav_path(order.at(i), kPosition), i);
    m_store->sync();
}

void Settings::renumber_group_positions(const QString& group)
{
    write_positions(sorted_group_members(group, QString()));
}

void Settings::place_favoris_in_group(const QString& group, const QString& key, int position)
{
    // The key is left out before inserting so it never appears twice.
    QStringList order = sorted_group_members(group, key);
    // The position is clamped to the list bounds. For [a, b], position 5 appends at index 2 and
    // position -3 inserts at index 0.
    order.insert(std::max(0, std::min(position, int(order.size()))), key);
    write_positions(order);
}

int Settings::count_without_id(const QStringList& keys) const
{
    // Counts favourites whose id reads -1, whether it is missing or stored as -1.
    return int(std::count_if(keys.cbegin(), keys.cend(),
                             [&](const QString& key) { return get_favoris_id(key) == -1; }));
}

QStringList Settings::get_favoris_list()
{
    const QStringList keys = favoris_keys();
    // Renumbering happens only when two or more favourites lack an id; a single one is left as is.
    // The returned keys are unaffected, since renumbering never changes names.
    if (count_without_id(keys) > 1)
        renumber_favoris_ids();
    return keys;
}

QStringList Settings::get_favoris_list_for_group(const QString& group)
{
    // Repairs in order: ids first, for missing or duplicate ones, then the group's positions when
    // none is set or two collide.
    const QStringList keys = favoris_keys();
    if (count_without_id(keys) > 1)
        renumber_favoris_ids();
    if (has_duplicate_favoris_id(QString()))
        renumber_favoris_ids();
    const QString patch =
        QStringLiteral("get favoris list for group ") + group + QStringLiteral(" :: patch position");
    if (get_last_group_position(group) == -1) {
        log().info(patch);
        renumber_group_positions(group);
    }
    if (has_duplicate_group_position(group)) {
        log().info(patch);
        renumber_group_positions(group);
    }
    QStringList members;
    // Members come back in favoris_keys() order, not sorted by position.
    for (const QString& key : keys)
        if (get_favoris_group(key) == group)
            members << key;
    return members;
}

// Creation.

void Settings::write_connection(const QString& key, const QString& label, const QString& address,
                                const QString& login, const QString& url, const QString& extra)
{
    // All four connection values are stored encrypted.
    write_encrypted(key, kLogin, login);
    write_encrypted(key, kLabel, label);
    write_encrypted(key, kAddress, address);
    write_encrypted(key, kUrl, url);
    // An empty extra writes nothing, so any extra already stored for this key stays.
    if (!extra.isEmpty())
        write_encrypted(key, kExtra, extra);
}

// Returns the current-form key for id, raising the id until the key is not taken. For example, if
// id 4's key exists and id 5's does not, id 5's key is returned.
QString Settings::free_current_key(int id, const QString& address, const QString& login) const
{
    const QStringList keys = favoris_keys();
    // Renumbering rewrites ids but never the names' first section, so the next id
    // can still name a favourite that exists: never write over it.
    QString key = favoris_key::current(id, address, login);
    while (keys.contains(key))
        key = favoris_key::current(++id, address, login);
    return key;
}

QString Settings::add_favoris(const QString& label, const QString& address, const QString& login,
                              const QString& url, const QString& extra)
{
    // The id stored is the one inside the chosen key, which can exceed the last id plus one after
    // the search skips taken names.
    const QString key = free_current_key(get_last_favoris_id() + 1, address, login);
    m_store->setValue(fav_path(key, kId), favoris_key::id_section(key).toInt());
    write_connection(key, label, address, login, url, extra);
    const QString no_group;
    // The new favourite has no group value, so it already counts as ungrouped. If no ungrouped
    // favourite has a position, they are numbered first, the new one included, before it is set
    // one past the highest.
    if (get_last_group_position(no_group) == -1)
        renumber_group_positions(no_group);
    m_store->setValue(fav_path(key, kPosition), get_last_group_position(no_group) + 1);
    return key;
}

void Settings::set_favoris(int id, const QString& key, const QString& label, const QString& address,
                           const QString& login, const QString& url, int group_position, const QString& extra)
{
    // Id and position are written exactly as given, with no group and no check against other
    // favourites.
    m_store->setValue(fav_path(key, kId), id);
    write_connection(key, label, address, login, url, extra);
    m_store->setValue(fav_path(key, kPosition), group_position);
}

void Settings::set_favoris_with_group(const QString& key, const QString& label, const QString& address,
                                      const QString& login, const QString& url, const QString& group,
                                      const QString& extra)
{
    // The id is taken before the check; a key that already has an id is left fully untouched.
    const int id = get_last_favoris_id() + 1;
    if (get_favoris_id(key) != -1)
        return;
    m_store->setValue(fav_path(key, kId), id);
    write_connection(key, label, address, login, url, extra);
    m_store->setValue(fav_path(key, kGroup), group);
    // No position is written here. The log only reports the group's current highest position.
    log().info(QStringLiteral(" set_favoris_with_group +  set position ") +
               QString::number(get_last_group_position(group)) + QStringLiteral("in group ") + group);
}

// Ordering and moving.

void Settings::add_favoris_to_group(const QString& key, const QString& group, int position)
{
    // Handles a favourite not yet present by creating its id, group and position. An existing one
    // is re-keyed with a fresh id section, copied, removed under its old name and then placed.
    log().info(QStringLiteral("add favoris to group :: position ") + QString::number(position) +
               QStringLiteral(" // ") + group);
    int next = get_last_favoris_id() + 1;
    if (!has_favoris(key)) {
        // The id, never the position: positions live in their own key.
        m_store->setValue(fav_path(key, kId), QString::number(next));
        m_store->setValue(fav_path(key, kGroup), group);
        place_favoris_in_group(group, key, position);
        return;
    }

    log().info(QStringLiteral("add favoris to group :: le favori existe déjà, re-clé"));
    // Existing keys that are not in the current form are left unchanged and not placed.
    if (!favoris_key::is_current_form(key))
        return;
    const QStringList keys = favoris_keys();
    const QString rest = favoris_key::after_id(key);
    QString new_key = QString::number(next) + QLatin1Char('-') + rest;
    // For example, key "3-rest" with next 7 becomes "7-rest", or "8-rest" if that name is taken.
    while (keys.contains(new_key))
        new_key = QString::number(++next) + QLatin1Char('-') + rest;

    const QString base = favoris_section() + QLatin1Char('/') + key;
    for (const QString& name : all_keys(base))
        m_store->setValue(fav_path(new_key, name), m_store->value(base + QLatin1Char('/') + name));
    m_store->setValue(fav_path(new_key, kId), QString::number(next));
    m_store->setValue(fav_path(new_key, kGroup), group);
    // This position is then rewritten by place_favoris_in_group, which renumbers the whole group
    // with the favourite at the clamped index.
    m_store->setValue(fav_path(new_key, kPosition), position);
    m_store->remove(base);
    m_store->sync();
    place_favoris_in_group(group, new_key, position);
}

void Settings::insert_favoris_id(const QString& key, const QString& group, int id)
{
    log().info(QStringLiteral("insert_favoris_id :: fav name     + ") + key);
    log().info(QStringLiteral("insert_favoris_id :: fav group    + ") + group);
    log().info(QStringLiteral("insert_favoris_id :: fav id       + ") + QString::number(id));
    // Only the favourite equal to key is changed; the id argument is only logged.
    for (const QString& other : favoris_keys()) {
        if (other != key)
            continue;
        const QString old_group = get_favoris_group(other);
        if (old_group != group) {
            log().info(QStringLiteral("insert_favoris_id :: modify group ") + old_group +
                       QStringLiteral(" to ") + group);
            m_store->setValue(fav_path(other, kGroup), group);
            // The position is computed after the group is changed, so this favourite's own old
            // position takes part in the maximum.
            m_store->setValue(fav_path(other, kPosition), get_last_group_position(group) + 1);
        } else {
            log().error(QStringLiteral("insert_favoris_id :: modify group failed"));
            log().error(QStringLiteral("insert_favoris_id :: group name  : ") + old_group);
            log().error(QStringLiteral("insert_favoris_id :: fav group   : ") + group);
        }
    }
}

void Settings::move_favoris_to_set(const QString& key, const QString& set_name)
{
    // Keys without '-' are ignored because the id section is cut from before it.
    if (key.isEmpty() || !key.contains(QLatin1Char('-')))
        return;
    // Both "Default" and "Défaut" name the set with an empty suffix, so the target section becomes
    // plain "favoris".
    const bool to_default = set_name == QLatin1String("Default") || set_name == QStringLiteral("Défaut");
    const QString target = to_default ? QString() : set_name;
    // Nothing happens when the target equals m_set or the favourite is absent.
    if (target == m_set || !has_favoris(key))
        return;

    const QString base = favoris_section() + QLatin1Char('/') + key;
    QMap<QString, QVariant> values;
    // Id, group, position and auto-connect are not carried over, so the moved favourite arrives
    // ungrouped and not auto-connecting.
    for (const QString& name : all_keys(base))
        if (name != kId && name != kGroup && name != kPosition && name != kAutoConnect)
            values.insert(name, m_store->value(base + QLatin1Char('/') + name));

    const QString target_section = QStringLiteral("favoris") + target;
    const QStringList target_keys = child_groups(target_section);
    int next = 0;
    // The next id is one past the highest id section in the target, or 0 when the target is empty.
    // For target keys "2-a" and "5-b", next is 6, raised further while that name exists.
    if (!target_keys.isEmpty()) {
        int highest = 0;
        for (const QString& other : target_keys)
            highest = std::max(highest, favoris_key::id_section(other).toInt(nullptr, 10));
        next = highest + 1;
    }
    const QString rest = favoris_key::after_id(key);
    while (target_keys.contains(QString::number(next) + QLatin1Char('-') + rest))
        ++next;
    const QString target_base =
        target_section + QLatin1Char('/') + QString::number(next) + QLatin1Char('-') + rest;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_store->setValue(target_base + QLatin1Char('/') + it.key(), it.value());
    // The new favourite gets the same number as both its id and its position.
    m_store->setValue(target_base + QLatin1Char('/') + kId, next);
    m_store->setValue(target_base + QLatin1Char('/') + kPosition, next);
    // The target is fully written before the source group is removed and synced.
    m_store->remove(base);
    m_store->sync();
}

// Removing.

void Settings::remove_favoris(const QString& address, const QString& login)
{
    // Only a favourite found by address and login is removed; otherwise only the id check below
    // runs.
    const QString key = find_older_key(address, login);
    if (!key.isEmpty())
        m_store->remove(favoris_section() + QLatin1Char('/') + key);
    if (count_without_id(favoris_keys()) > 1)
        renumber_favoris_ids();
}

bool Settings::remove_favoris_key(const QString& key)
{
    const QStringList before = favoris_keys();
    // An empty or unknown key removes nothing and returns false.
    const bool removed = !key.isEmpty() && before.contains(key);
    if (removed)
        m_store->remove(favoris_section() + QLatin1Char('/') + key);
    if (count_without_id(before) > 1)
        renumber_favoris_ids();
    return removed;
}

bool Settings::remove_favoris_with_id(const QString& id)
{
    log().info(QStringLiteral("remove favoris with id :: ") + id);
    bool numeric = false;
    // Every favourite whose id equals the number is removed, so several can go at once.
    const int wanted = id.toInt(&numeric, 10);
    // A text that is not a number would read as 0 and take favourite 0 with it.
    if (!numeric) {
        log().warn(QStringLiteral("remove favoris with id :: identifiant non numérique, rien n'est retiré"));
        return false;
    }
    const QStringList before = favoris_keys();
    bool removed = false;
    for (const QString& key : before) {
        const int own = get_favoris_id(key);
        log().info(QStringLiteral("remove favoris with id :: list : ") + key + QStringLiteral(" - ") +
                   QString::number(own));
        if (own == wanted) {
            log().info(QStringLiteral("remove favoris with id :: remove ") + key);
            m_store->remove(favoris_section() + QLatin1Char('/') + key);
            removed = true;
        }
    }
    if (count_without_id(before) > 1)
        renumber_favoris_ids();
    return removed;
}

QString Settings::stored_address(const QString& key) const
{
    // A plain "serv_ip" value wins when present. Otherwise the encrypted address is decrypted.
    // stored_login follows the same rule with "serv_login".
    const QVariant plain = m_store->value(fav_path(key, QStringLiteral("serv_ip")));
    return plain.isValid() ? plain.toString()
                           : decrypt_value(m_store->value(fav_path(key, kAddress), QString()).toString());
}

QString Settings::stored_login(const QString& key) const
{
    const QVariant plain = m_store->value(fav_path(key, QStringLiteral("serv_login")));
    return plain.isValid() ? plain.toString()
                           : decrypt_value(m_store->value(fav_path(key, kLogin), QString()).toString());
}

QString Settings::find_older_key(const QString& address, const QString& login) const
{
    const QStringList keys = favoris_keys();
    // The escaped name form is tried first and returned as soon as it exists.
    const QString escaped = favoris_key::older(address, login);
    if (keys.contains(escaped))
        return escaped;
    // A name written unescaped by an older store may belong to another address
    // and login that join to the same text: take it only when its values agree.
    const QString unescaped = favoris_key::older_unescaped(address, login);
    // The unescaped name is tried only when it differs and exists, and only when both its stored
    // address and login equal the ones asked for.
    if (unescaped != escaped && keys.contains(unescaped) && stored_address(unescaped) == address &&
        stored_login(unescaped) == login)
        return unescaped;
    return QString();
}
