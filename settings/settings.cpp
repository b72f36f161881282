/*
 * Store access behind Settings. Construction opens the portable INI file or the native store,
 * queues the once-per-process legacy import, and picks the favourites set. Favourite paths are
 * built as section/key/name. Enciphered values go through SettingsPasswordCipher with a key read
 * on each call, and the reversed-Base64 password form is handled for migration. The group helpers
 * enter and leave a group around each read so the store's current group stays at its root.
 */
#include "settings.h"

#include "favoriskey.h"
#include "http_singleton.h"
#include "settingsimportexport.h"
#include "settingslog.h"
#include "settingspasswordcipher.h"

#include <QTimer>

#include <algorithm>

namespace {
// Set by the first schedule and never cleared, so later Settings objects queue no second import.
bool g_legacy_import_scheduled = false;
} // namespace

const ZRLogger& settings_log()
{
    static const ZRLogger log(QStringLiteral("Settings"));
    return log;
}

const ZRLogger& settings_log_tight()
{
    static const ZRLogger log(QStringLiteral("Settings"), QStringLiteral(" ::"));
    return log;
}

// The test is contains, not equality, so "Défaut (2)" also maps to "".
QString favorites_set_key(const QString& display_name)
{
    if (display_name.contains(QStringLiteral("Défaut")))
        return QString(QLatin1String(""));
    if (display_name.contains(QStringLiteral("Tous les groupes")))
        return QStringLiteral("all");
    return display_name;
}

Settings::Settings(QString set_name)
{
    m_store = open_store();
    // favorites_set_key of an empty name is empty, so the import targets the default set.
    if (!Http_singleton::instance()->is_portable())
        schedule_legacy_import(favorites_set_key(QString()));

    // An unlisted name falls back to the stored current set, which is empty, the default set, when
    // never written.
    if (!set_name.isEmpty() && get_global_favorites_groupnames().contains(set_name)) {
        const bool is_default = set_name == QLatin1String("Default") || set_name == QStringLiteral("Défaut");
        m_set = is_default ? QString() : set_name;
    } else {
        m_set = get_global_favorites_current_groupname();
    }
}

Settings::~Settings() = default;

std::unique_ptr<QSettings> Settings::open_store()
{
    Http_singleton* conf = Http_singleton::instance();
    if (conf->is_portable())
        return std::make_unique<QSettings>(conf->portable_config_path(), QSettings::IniFormat);
    return std::make_unique<QSettings>(conf->settings_organization(), conf->settings_application());
}

quint64 Settings::cipher_key()
{
    // Read from its own user store, not from m_store, so a portable store still takes the key from
    // there.
    const QSettings user(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
    const QVariant stored = user.value(cipher_key_setting_key());
    if (!stored.isValid())
        return kDefaultCipherKey;
    bool ok = false;
    // Decimal, or hexadecimal with "0x".
    const quint64 key = stored.toString().trimmed().toULongLong(&ok, 0);
    if (!ok) {
        settings_log().warn(QStringLiteral("cle de chiffrement illisible dans ") + cipher_key_setting_key() +
                            QStringLiteral(", cle par defaut"));
        return kDefaultCipherKey;
    }
    return key;
}

QString Settings::encrypt_value(const QString& text) const
{
    SettingsPasswordCipher cipher(cipher_key());
    return cipher.encryptText(text);
}

QString Settings::decrypt_value(const QString& text, bool* ok) const
{
    if (text.isEmpty()) {
        if (ok)
            *ok = false;
        return QString();
    }
    SettingsPasswordCipher cipher(cipher_key());
    const QString plain = cipher.decryptText(text);
    // An empty deciphered text counts as failure too.
    if (ok)
        *ok = !plain.isEmpty();
    return plain;
}

QString Settings::encode_legacy_password(const QString& text)
{
    // UTF-8, then Base64, then reversed: "ab" gives "YWI=" and then "=IWY".
    QString encoded = QString::fromLatin1(text.toUtf8().toBase64());
    std::reverse(encoded.begin(), encoded.end());
    return encoded;
}

QString Settings::decode_legacy_password(const QString& text)
{
    QString reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    QByteArray bytes = QByteArray::fromBase64(reversed.toUtf8());
    // Bytes from the first NUL on are dropped before the UTF-8 conversion.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

void Settings::schedule_legacy_import(const QString& set_name)
{
    if (g_legacy_import_scheduled)
        return;
    g_legacy_import_scheduled = true;
    // A zero delay runs the import on a later turn of the event loop, after the constructor has
    // returned; set_name is copied into the lambda.
    QTimer::singleShot(0, Qt::PreciseTimer, [set_name] { import_legacy_settings(set_name); });
}

bool Settings::legacy_import_scheduled()
{
    return g_legacy_import_scheduled;
}

QStringList Settings::get_global_favorites_groupnames() const
{
    QStringList names =
        m_store->value(QStringLiteral("global_favorites/global_favorites_groupnames")).toStringList();
    // When absent it is put first, so the default set is always offered.
    if (!names.contains(QStringLiteral("Défaut")))
        names.prepend(QStringLiteral("Défaut"));
    return names;
}

void Settings::set_global_favorites_groupnames(const QStringList& names)
{
    m_store->setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), names);
}

QString Settings::get_global_favorites_current_groupname() const
{
    return m_store->value(QStringLiteral("global_favorites/global_favorites_current_groupname"), QString())
        .toString();
}

void Settings::set_global_favorites_current_groupname(const QString& name)
{
    m_store->setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"), name);
}

QString Settings::fav_path(const QString& key, const QString& name) const
{
    return favoris_section() + QLatin1Char('/') + key + QLatin1Char('/') + name;
}

QStringList Settings::child_groups(const QString& path) const
{
    // beginGroup and endGroup must stay paired, because the store's current group is shared by
    // every later path.
    m_store->beginGroup(path);
    const QStringList groups = m_store->childGroups();
    m_store->endGroup();
    return groups;
}

QStringList Settings::all_keys(const QString& path) const
{
    m_store->beginGroup(path);
    const QStringList keys = m_store->allKeys();
    m_store->endGroup();
    return keys;
}

QStringList Settings::favoris_keys() const
{
    return child_groups(favoris_section());
}

bool Settings::has_favoris(const QString& key) const
{
    // An empty key reports false at once.
    return !key.isEmpty() && favoris_keys().contains(key);
}

QString Settings::current_favoris_key() const
{
    Http_singleton* conf = Http_singleton::instance();
    // The older-form name, joined without escaping.
    return conf->current_group_prefix() + QLatin1Char('-') + conf->current_group_suffix();
}

void Settings::write_encrypted(const QString& key, const QString& name, const QString& value)
{
    // Enciphered with the key read at this call.
    m_store->setValue(fav_path(key, name), encrypt_value(value));
}

int Settings::read_int(const QString& path, const QVariant& fallback) const
{
    // The fallback applies only when the path is absent; a stored value that is no number reads as
    // 0.
    return m_store->value(path, fallback).toInt();
}
