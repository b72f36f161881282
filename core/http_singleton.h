#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class QSslConfiguration;

// The program's identity, paths, settings names and mode flags, and the builder of
// the User-Agent with its access key. One instance per process, never destroyed.
class Http_singleton : public QObject
{
    Q_OBJECT

public:
    static Http_singleton* instance();

    // Identity
    QString product_name() const;
    QString app_name() const { return QStringLiteral("ZRPlayer"); }
    // The project's version, as the build states it.
    QString version() const;
    QString dev_build_date() const { return QStringLiteral("20170207"); }
    bool is_dev_build() const { return false; }

    // Paths and settings
    QString log_dir() const { return m_log_dir; }
    void set_log_dir(const QString& dir) { m_log_dir = dir; }
    QString log_file_name() const { return QStringLiteral("zrlogfile.log"); }
    bool embedded_mode() const { return m_embedded_mode; }
    void set_embedded_mode(bool on) { m_embedded_mode = on; }
    bool auto_delete_crash_reports() const { return m_auto_delete_crash_reports; }
    void set_auto_delete_crash_reports(bool on) { m_auto_delete_crash_reports = on; }
    QString settings_application();
    QString settings_organization() const { return QStringLiteral("config"); }
    QString portable_config_path() const;
    bool is_portable();
    void set_portable(bool on);
    QString current_group_prefix() const { return m_current_group_prefix; }
    void set_current_group_prefix(const QString& prefix) { m_current_group_prefix = prefix; }
    QString current_group_suffix() const { return m_current_group_suffix; }
    void set_current_group_suffix(const QString& suffix) { m_current_group_suffix = suffix; }
    QString base_directory() const { return m_base_directory; }
    void set_base_directory(const QString& dir) { m_base_directory = dir; }
    QString external_icon_path() const;
    QString external_search_icon_path() const;
    QString background_color() const;
    QString favorite_line_color() const;

    // Live displays
    int display_count() const { return m_display_count; }
    void set_display_count(int count) { m_display_count = count < 0 ? 0 : count; }
    int max_displays() const { return m_max_displays; }
    void set_max_displays(int count) { m_max_displays = count; }

    // Update server. Its base address comes from the user settings (default: the
    // maker's server), so that a site or a test can point the program elsewhere.
    QString apps_base_url() const;
    static QString apps_base_url_setting_key() { return QStringLiteral("update/baseUrl"); }
    static QString default_apps_base_url();
    // The fixed text that proves the client to the app catalogue. A site secret like
    // client_text: read from the user settings, never written to a log.
    QString catalogue_client_text() const;
    static QString catalogue_client_text_setting_key()
    {
        return QStringLiteral("update/catalogueClientText");
    }
    static QString default_catalogue_client_text();
    QString autoupdate_manifest_url() const;
    bool update_checked() const { return m_update_checked; }
    void set_update_checked(bool checked) { m_update_checked = checked; }

    // User-Agent
    QString user_agent(const QString& identity = QString(), bool use_identity = false) const;
    // Same text for a given access time, so that the key can be checked.
    QString user_agent_at(const QString& access_time, const QString& identity, bool use_identity) const;
    static QString sha256_hex(const QString& text);
    QString generate_nonce(int count);
    QString access_identity() const { return m_access_identity; }
    // The fixed client text that enters every access key. It comes from the user
    // settings (see client_text_setting_key) so that a site can set its own.
    QString client_text() const { return m_client_text; }
    static QString client_text_setting_key() { return QStringLiteral("identity/clientText"); }
    static QString default_client_text();

    // TLS for every request of the program: the system's certificate authorities,
    // plus those of the PEM file that the settings name (a private or test CA).
    QSslConfiguration ssl_configuration() const;
    static QString extra_ca_file_setting_key() { return QStringLiteral("network/extraCaFile"); }
    // That PEM file, for clients that take a file (libcurl, FFmpeg); empty when none.
    static QString extra_ca_file();

    // Networks
    int network_debug_level() const { return m_network_debug_level; }
    void set_network_debug_level(int level) { m_network_debug_level = level; }
    bool is_class_c_network(const QString& address) const;
    bool is_private_network(const QString& address) const;

    void emit_motion_draw() { emit motion_draw(); }

    // How many objects were ever constructed: one, whatever the threads did.
    static int construction_count();

signals:
    void motion_draw();

private:
    Http_singleton();
    QString read_app_conf(const QString& key, const QString& fallback) const;
    static QVariant user_setting(const QString& key, const QVariant& fallback);

    QString m_current_group_suffix;
    QString m_current_group_prefix;
    QString m_settings_application;
    QString m_nonce;
    QString m_log_dir;
    QString m_access_identity{QLatin1String("")};
    QString m_base_directory{QLatin1String("")};
    int m_network_debug_level = 0;
    bool m_portable_set = false;
    bool m_portable = false;
    int m_display_count = 0;
    int m_max_displays = 4;
    bool m_embedded_mode = false;
    bool m_auto_delete_crash_reports = false;
    bool m_update_checked = false;
    QString m_client_text;
};
