#pragma once

// The favourites store: favourite recorders in named favourites sets, their groups,
// ids and order within groups, the older plain form and its migration, and the
// per-recorder video-strip layout and view options. One object works in one set,
// chosen at construction; every operation reads and writes the store directly, so
// two objects on the same store see each other's writes at once. GUI thread only.

#include "favorisrecord.h"

#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class Settings
{
public:
    explicit Settings(QString set_name);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // The set this object works in; empty for the default set.
    const QString& current_set() const { return m_set; }

    // Opens the store as the constructor does: the portable INI file or the native
    // store. Also used by the favourites export and import.
    static std::unique_ptr<QSettings> open_store();

    // Value encodings.
    QString encrypt_value(const QString& text) const;
    QString decrypt_value(const QString& text, bool* ok = nullptr) const;
    // The older password form, reversed Base64; read only to migrate older favourites.
    static QString encode_legacy_password(const QString& text);
    static QString decode_legacy_password(const QString& text);

    // The 64-bit key of the enciphered values: a user setting (organisation "ZRCore",
    // application "ZRPlayer") so that a site can choose its own, with one default.
    static quint64 cipher_key();
    static QString cipher_key_setting_key() { return QStringLiteral("settings/cipherKey"); }
    static constexpr quint64 kDefaultCipherKey = 0x3A7C1E5B92D4086Full;

    // Once per process, on the next turn of the event loop.
    static void schedule_legacy_import(const QString& set_name);
    static bool legacy_import_scheduled();

    // Favourites sets.
    QStringList get_global_favorites_groupnames() const;
    void set_global_favorites_groupnames(const QStringList& names);
    QString get_global_favorites_current_groupname() const;
    void set_global_favorites_current_groupname(const QString& name);

    // Favourite recorders: reading and changing one.
    FavorisRecord get_favoris(const QString& key) const;
    QString get_favoris_auto_connect() const;
    QStringList get_other_favoris_labels(const QString& key) const;
    QString set_favoris_endpoint(const QString& key, const QString& host, const QString& port);
    bool set_favoris_label(const QString& key, const QString& label);
    void set_favoris_auto_connect(const QString& key);
    QString get_favoris_group(const QString& key) const;
    QString get_favoris_migrate_from(const QString& key) const;
    void set_favoris_migrate_from(const QString& key, const QString& text);
    void remove_favoris_migrate_from(const QString& key);
    QString is_favoris_auto_connect(const QString& key) const;
    int get_favoris_id(const QString& key) const;
    void set_favoris_id(const QString& key, int id);
    void set_favoris_ssl_expiration_date(const QString& key, const QString& date);
    QString get_current_favoris_qualite() const;
    void set_current_favoris_qualite(const QString& qualite);
    // Walks every favourite and changes nothing (const: it cannot write).
    void scan_favoris(const QString& key, const QString& text) const;

    // Favourite groups.
    // The highest of these group ids (a name that is not a number counts as 0), or
    // -1 when there is none.
    static int highest_group_id(const QStringList& ids);
    void add_favoris_group(const QString& name);
    int get_last_favoris_group() const;
    QString get_favoris_group_name(const QString& id) const;
    QString get_favoris_group_id(const QString& name) const;
    QStringList get_favoris_group_names() const;
    bool get_favoris_group_collapsed(const QString& id) const;
    void set_favoris_group_collapsed(const QString& id, bool collapsed);
    QString get_favoris_group_color(const QString& id) const;
    void set_favoris_group_color(const QString& id, const QString& color);
    void remove_favoris_group(const QString& name);
    void remove_all_favoris_groups();
    void refresh_favoris_group_id(const QString& id);

    // Favourite ids and group order.
    QStringList get_favoris_list();
    QStringList get_favoris_list_for_group(const QString& group);
    int get_last_favoris_id() const;
    int get_last_group_position(const QString& group) const;
    int get_favoris_count_in_group(const QString& group) const;
    QStringList get_last_favoris() const;
    bool has_duplicate_favoris_id(const QString& id) const;
    bool has_duplicate_group_position(const QString& group) const;
    // Returns the new favourite's key.
    QString add_favoris(const QString& label, const QString& address, const QString& login,
                        const QString& url, const QString& extra = QString());
    void set_favoris(int id, const QString& key, const QString& label, const QString& address,
                     const QString& login, const QString& url, int group_position,
                     const QString& extra = QString());
    void set_favoris_with_group(const QString& key, const QString& label, const QString& address,
                                const QString& login, const QString& url, const QString& group,
                                const QString& extra = QString());
    void renumber_favoris_ids();
    void renumber_group_positions(const QString& group);
    void place_favoris_in_group(const QString& group, const QString& key, int position);
    void add_favoris_to_group(const QString& key, const QString& group, int position);
    void insert_favoris_id(const QString& key, const QString& group, int id);
    void move_favoris_to_set(const QString& key, const QString& set_name);
    void remove_favoris(const QString& address, const QString& login);
    bool remove_favoris_key(const QString& key);
    bool remove_favoris_with_id(const QString& id);

    // Older plain favourites and their migration. A field list holds login, password,
    // address, port, label, HTTPS text, URL and group position.
    void set_favoris_legacy(const QString& label, const QString& address, const QString& port,
                            const QString& login, const QString& password, bool https, const QString& url);
    void set_favoris_legacy_without_password(const QString& label, const QString& address,
                                             const QString& port, const QString& login, bool https,
                                             const QString& url);
    QStringList set_patch_favoris_encrypt_url(const QString& key);
    QString convert_favoris_to_current(const QString& key);
    QString rewrite_favoris_plain(const QString& key, const QStringList& fields);
    QString rekey_favoris_legacy(const QString& key, const QString& url, const QStringList& fields);
    QString add_favoris_from_record(const QString& key, const QString& url, const QStringList& fields);

    // Video-strip layout, per server key.
    int get_bandeau_ActiveCams(const QString& server) const;
    int get_bandeau_orientation(const QString& server) const;
    int get_bandeau_qualite(const QString& server) const;
    int get_bandeau_top(const QString& server) const;
    int get_bandeau_overlay(const QString& server) const;
    int get_bandeau_motion(const QString& server) const;
    int get_bandeau_grid_rows(const QString& server) const;
    int get_bandeau_grid_cols(const QString& server) const;
    int get_bandeau_aspect(const QString& server) const;
    int get_bandeau_autolaunch(const QString& server) const;
    int get_bandeau_timestamp(const QString& server) const;
    int get_bandeau_camera_id(const QString& server, int camera) const;
    int get_bandeau_camera_index(const QString& server, int camera) const;
    int get_bandeau_cell_row(const QString& server, int camera) const;
    int get_bandeau_cell_col(const QString& server, int camera) const;
    int get_bandeau_cell_row_span(const QString& server, int camera) const;
    int get_bandeau_cell_col_span(const QString& server, int camera) const;
    int get_bandeau_camera_quality(const QString& server, int camera) const;
    int get_bandeau_cell_timestamp(const QString& server, int camera) const;
    int get_bandeau_cell_aspect(const QString& server, int camera) const;
    int get_bandeau_cell_motion(const QString& server, int camera) const;
    int get_bandeau_cell_overlay(const QString& server, int camera) const;
    void set_bandeau(const QString& server, int nb_active_cam, int orientation, int qualite, int top,
                     int overlay, int motion);
    void set_bandeau_grid(const QString& server, int rows, int cols);
    void set_bandeau_aspect(const QString& server, int value);
    void set_bandeau_autolaunch(const QString& server, int value);
    void set_bandeau_timestamp(const QString& server, int value);
    void set_bandeau_camera(const QString& server, int camera, const QString& name, const QString& id,
                            int index);
    void set_bandeau_cell(const QString& server, int camera, int row, int col, int row_span, int col_span,
                          int quality, int timestamp, int aspect, int motion, int overlay);
    std::array<int, 4> get_bandeau_geometry(const QString& server) const;
    void set_bandeau_geometry(const QString& server, int x, int y, int width, int height);

    // Window geometry and view options.
    QRect get_geometry() const;
    bool is_maximized() const;
    void set_geometry(int x, int y, int width, int height, bool maximized);
    int get_debug() const;
    void set_debug(int value);
    QString get_hardware_decoder() const;
    void set_hardware_decoder(const QString& name);
    bool get_use_system_proxy() const;
    void set_use_system_proxy(bool on);
    int get_workspace_autoload(const QString& server) const;
    void set_workspace_autoload(const QString& server, int value);
    int get_serv_streaming() const;
    void set_serv_streaming(int value);

    // Per-recorder settings kept by older versions under another server key.
    QString find_server_scoped_key(const QString& host, const QString& login) const;
    bool migrate_server_scoped(const QString& source, const QString& destination);

private:
    QString favoris_section() const { return QStringLiteral("favoris") + m_set; }
    QString groups_section() const { return QStringLiteral("favoris_group") + m_set; }
    // "favoris" + set / key / name.
    QString fav_path(const QString& key, const QString& name) const;
    QStringList favoris_keys() const;
    bool has_favoris(const QString& key) const;
    QStringList child_groups(const QString& path) const;
    QStringList all_keys(const QString& path) const;
    // A favourite's name that no favourite of the set holds yet, from the given id up.
    QString free_current_key(int id, const QString& address, const QString& login) const;
    // The favourite of an older-form name: the escaped one, or one written unescaped
    // by an older store whose stored address and login are exactly these.
    QString find_older_key(const QString& address, const QString& login) const;
    QString stored_address(const QString& key) const;
    QString stored_login(const QString& key) const;
    QString current_favoris_key() const;
    void write_encrypted(const QString& key, const QString& name, const QString& value);
    // Login, label, address and URL enciphered, and the fifth value when there is one.
    void write_connection(const QString& key, const QString& label, const QString& address,
                          const QString& login, const QString& url, const QString& extra);
    int count_without_id(const QStringList& keys) const;
    void write_positions(const QStringList& order);
    QStringList sorted_group_members(const QString& group, const QString& except) const;
    int read_int(const QString& path, const QVariant& fallback) const;
    QStringList patch_favoris(const QString& key, bool may_mark_https, bool may_convert);
    // The older-form name to write for a recorder: its existing favourite, else the
    // escaped name.
    QString older_key_for(const QString& address, const QString& login) const;
    // The password of a favourite in the older form: kept enciphered under "5".
    void store_password(const QString& key, const QString& password);
    QString stored_password(const QString& key) const;
    void write_older_form(const QString& key, const QString& label, const QString& address,
                          const QString& port, const QString& login, bool https, const QString& url);

    std::unique_ptr<QSettings> m_store;
    QString m_set;
};

// The key of a favourites set from its display name: "" for "Défaut", "all" for
// "Tous les groupes", else the name itself.
QString favorites_set_key(const QString& display_name);
