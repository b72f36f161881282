/*
 * Holds the program's identity texts, settings keys, paths and flags in one lazily built instance,
 * and builds the User-Agent whose access key is a SHA-256 digest over the access time, the current
 * nonce, the client text and an optional identity. The client text is read from the user settings
 * once at construction, the other settings on every call, and TLS setup merges an optional extra
 * CA file into the default configuration.
 */
#include "http_singleton.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSysInfo>

#include <atomic>
#include <mutex>

namespace {
// Published once with release order and never reset or deleted, so the instance lives until the
// process ends.
std::atomic<Http_singleton*> g_instance{nullptr};
// Counts constructor runs, so a test can check that racing first calls still built one object.
std::atomic<int> g_constructions{0};

// Built into the program: "0" means not a portable build.
constexpr const char* kPortableBuild = "0";
} // namespace

Http_singleton* Http_singleton::instance()
{
    // Double-checked creation: the acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the finished object, and the lock lets only one racing first
    // caller build it.
    Http_singleton* object = g_instance.load(std::memory_order_acquire);
    if (!object) {
        static std::mutex creation_mutex;
        std::lock_guard<std::mutex> lock(creation_mutex);
        // Relaxed is enough here: the mutex already orders this load after any store made under
        // it.
        object = g_instance.load(std::memory_order_relaxed);
        if (!object) {
            object = new Http_singleton;
            g_instance.store(object, std::memory_order_release);
        }
    }
    return object;
}

int Http_singleton::construction_count()
{
    return g_constructions.load();
}

Http_singleton::Http_singleton() : QObject(nullptr)
{
    ++g_constructions;
    // The client text is a site secret: it lives in the user settings, never in a log.
    m_client_text = user_setting(client_text_setting_key(), default_client_text()).toString();
}

QVariant Http_singleton::user_setting(const QString& key, const QVariant& fallback)
{
    return QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer")).value(key, fallback);
}

QString Http_singleton::default_client_text()
{
    return QStringLiteral("zR8cKq3Lw9Tx");
}

QString Http_singleton::product_name() const
{
    QString name = QStringLiteral("ZRPLAYER");
    name.replace(QStringLiteral("__"), QStringLiteral(" "), Qt::CaseSensitive);
    return name;
}

QString Http_singleton::settings_application()
{
    m_settings_application = QStringLiteral("ZRPlayerSettings");
    return m_settings_application;
}

QString Http_singleton::portable_config_path() const
{
    // A relative base (empty by default) is taken from the program's folder: the
    // folder the program was started from must not choose which store is opened.
    QString base = m_base_directory;
    // A base "portable/" gives "<program folder>/portable/external/config.conf"; an absolute base
    // is used as it is and must end with a separator. Without an application object a relative
    // base stays relative.
    if (QDir::isRelativePath(base) && QCoreApplication::instance())
        base = QCoreApplication::applicationDirPath() + QLatin1Char('/') + base;
    return base + QStringLiteral("external/config.conf");
}

bool Http_singleton::is_portable()
{
    // A value given through set_portable wins; otherwise only a build constant equal to "1" makes
    // the program portable.
    if (m_portable_set)
        return m_portable;
    if (QString::fromLatin1(kPortableBuild).compare(QStringLiteral("1"), Qt::CaseSensitive) == 0)
        m_portable = true;
    return m_portable;
}

void Http_singleton::set_portable(bool on)
{
    m_portable = on;
    m_portable_set = true;
}

QString Http_singleton::external_icon_path() const
{
    // Joined directly to the base directory, which must therefore be empty or end with a
    // separator.
    return m_base_directory + QStringLiteral("external/icon.png");
}

QString Http_singleton::external_search_icon_path() const
{
    return m_base_directory + QStringLiteral("external/search.png");
}

QString Http_singleton::read_app_conf(const QString& key, const QString& fallback) const
{
    const QString path = m_base_directory + QStringLiteral("external/app.conf");
    // A missing app.conf, like a missing key, yields the fallback.
    if (!QFile::exists(path))
        return fallback;
    QSettings conf(path, QSettings::IniFormat);
    return conf.value(key, fallback).toString();
}

QString Http_singleton::background_color() const
{
    return read_app_conf(QStringLiteral("background"), QStringLiteral("#555555"));
}

QString Http_singleton::favorite_line_color() const
{
    return read_app_conf(QStringLiteral("line-favorite"), QStringLiteral("#FFFFFF"));
}

QString Http_singleton::default_apps_base_url()
{
    return QStringLiteral("https://apps.zrcore.fr/zrapps/");
}

QString Http_singleton::apps_base_url() const
{
    // Read on every call, so a changed setting takes effect without a restart.
    return user_setting(apps_base_url_setting_key(), default_apps_base_url()).toString();
}

QString Http_singleton::default_catalogue_client_text()
{
    return QStringLiteral("6346961955dfd8339fc6815eddc671bfd7506702d26d628a5c839bcd92240cb5");
}

QString Http_singleton::catalogue_client_text() const
{
    return user_setting(catalogue_client_text_setting_key(), default_catalogue_client_text()).toString();
}

QString Http_singleton::extra_ca_file()
{
    return user_setting(extra_ca_file_setting_key(), QString()).toString();
}

QSslConfiguration Http_singleton::ssl_configuration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QString extra = extra_ca_file();
    if (!extra.isEmpty()) {
        QList<QSslCertificate> authorities = config.caCertificates();
        // fromPath yields no certificates for a missing or unreadable file, leaving the default
        // authorities as they are.
        authorities += QSslCertificate::fromPath(extra, QSsl::Pem);
        config.setCaCertificates(authorities);
    }
    return config;
}

QString Http_singleton::autoupdate_manifest_url() const
{
    return QStringLiteral("https://apps.zrcore.fr/autoupdate/ZRCore-Access/autoupdate.json");
}

QString Http_singleton::user_agent(const QString& identity, bool use_identity) const
{
    return user_agent_at(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")), identity,
                         use_identity);
}

QString Http_singleton::user_agent_at(const QString& access_time, const QString& identity,
                                      bool use_identity) const
{
    const QString product = product_name();
    // Unless the product name equals the fixed text compared here, it is placed before the access
    // tag and version, separated by a slash.
    QString agent = product.compare(QStringLiteral("ZRCORE ACCESS"), Qt::CaseSensitive) != 0
                        ? product + QStringLiteral("/ZRCORE-ACCESS-") + version()
                        : QStringLiteral("ZRCORE-ACCESS-") + version();
    agent += QStringLiteral(" (OS ") + QSysInfo::productType() + QStringLiteral("_") +
             QSysInfo::kernelVersion() + QStringLiteral("_") + QSysInfo::currentCpuArchitecture() +
             QStringLiteral("; ");
    agent += QStringLiteral("access_time ") + access_time + QStringLiteral("; ");
    // m_nonce is empty until generate_nonce runs, and every later agent reuses the last nonce
    // made.
    agent += QStringLiteral("nonce ") + m_nonce + QStringLiteral("; ");

    // An explicit identity wins over the stored one, and neither is used unless use_identity is
    // set.
    QString identity_part;
    if (use_identity && !identity.isEmpty())
        identity_part = identity;
    else if (use_identity && !m_access_identity.isEmpty())
        identity_part = m_access_identity;
    // The key covers the access time and nonce written in clear just above, so the same time,
    // nonce, client text and identity always give the same key, while the client text itself never
    // appears in the header.
    const QString proof =
        QStringLiteral("ZRCORE-ACCESS") + access_time + m_nonce + m_client_text + identity_part;
    agent += QStringLiteral("access_key ") + sha256_hex(proof) + QStringLiteral(")");
    return agent;
}

QString Http_singleton::sha256_hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString Http_singleton::generate_nonce(int count)
{
    static const char digits[] = "0123456789abcdef";
    QString nonce;
    nonce.reserve(count);
    for (int i = 0; i < count; ++i)
        nonce += QLatin1Char(digits[QRandomGenerator::system()->generate64() & 0xF]);
    // Stored so that the following User-Agents use it.
    m_nonce = nonce;
    return nonce;
}

bool Http_singleton::is_class_c_network(const QString& address) const
{
    return address.startsWith(QStringLiteral("192.168."), Qt::CaseSensitive);
}

bool Http_singleton::is_private_network(const QString& address) const
{
    const bool debug = m_network_debug_level >= 1;
    // Plain text prefix checks; the debug lines print only when the network debug level is 1 or
    // more.
    if (address.startsWith(QStringLiteral("10."))) {
        if (debug)
            qDebug() << "App_Network::Test network CLASS A";
        return true;
    }
    if (address.startsWith(QStringLiteral("192.168."))) {
        if (debug)
            qDebug() << "App_Network::Test network CLASS C";
        return true;
    }
    if (address.startsWith(QStringLiteral("172."))) {
        bool ok = false;
        const int second = address.section(QLatin1Char('.'), 1, 1).toInt(&ok, 10);
        if (ok && second >= 16 && second <= 31) {
            if (debug)
                qDebug() << "App_Network::Test network CLASS B";
            return true;
        }
    }
    return false;
}

QString Http_singleton::version() const
{
    return QStringLiteral(ZR_VERSION);
}
