// Favourites in the older plain form, and their migration to the current form.
// The older password form is only read here: a password given to the older-form
// writers, or found in an older favourite, is kept enciphered under "5".

#include "favoriskey.h"
#include "settings.h"
#include "settingslog.h"

#include <QMap>

namespace {
// The older plain password field. Code here only reads or removes it and never writes it.
const QString kPassword = QStringLiteral("serv_passwd");
// The field holding the enciphered password, written through write_encrypted.
const QString kExtra = QStringLiteral("5");
// The older-form fields that conversion and plain rewriting rebuild themselves, so those loops do
// not copy them back. serv_port and serv_ishttps are not listed, so they travel with the other
// options.
const QStringList kOlderKeys = {QStringLiteral("serv_ip"), QStringLiteral("serv_login"), kPassword,
                                QStringLiteral("serv_hostname"), QStringLiteral("serv_urlcnx")};
// Current-form fields. patch_favoris deciphers "1" to "4" as login, label, address and URL.
const QStringList kCurrentKeys = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                  QStringLiteral("3"), QStringLiteral("4")};

// Field list positions.
enum Field
{
    Login,
    Password,
    Address,
    Port,
    Label,
    Https,
    Url,
    Position,
    // The number of positions. padded and patch_favoris size field lists with it.
    FieldCount
};

// Pads a shorter list with empty texts up to FieldCount, so at() by Field never runs past the end.
// A longer list is returned as is.
QStringList padded(QStringList fields)
{
    while (fields.size() < FieldCount)
        fields << QString();
    return fields;
}
} // namespace

// Writes only the plain older-form fields and leaves the password to store_password.
void Settings::write_older_form(const QString& key, const QString& label, const QString& address,
                                const QString& port, const QString& login, bool https, const QString& url)
{
    m_store->setValue(fav_path(key, QStringLiteral("serv_ip")), address);
    m_store->setValue(fav_path(key, QStringLiteral("serv_port")), port);
    m_store->setValue(fav_path(key, QStringLiteral("serv_login")), login);
    m_store->setValue(fav_path(key, QStringLiteral("serv_hostname")), label);
    m_store->setValue(fav_path(key, QStringLiteral("serv_ishttps")), https);
    m_store->setValue(fav_path(key, QStringLiteral("serv_urlcnx")), url);
}

QString Settings::older_key_for(const QString& address, const QString& login) const
{
    // Reuses the key of a favourite already stored for this address and login, so a second write
    // updates it instead of adding a copy. A new key is built only when none exists.
    const QString existing = find_older_key(address, login);
    return existing.isEmpty() ? favoris_key::older(address, login) : existing;
}

void Settings::store_password(const QString& key, const QString& password)
{
    // The plain older password is always dropped. An empty password also removes the enciphered
    // one, so passing empty clears it.
    m_store->remove(fav_path(key, kPassword));
    if (password.isEmpty())
        m_store->remove(fav_path(key, kExtra));
    else
        write_encrypted(key, kExtra, password);
}

QString Settings::stored_password(const QString& key) const
{
    // An older plain password takes precedence over the enciphered one when both exist.
    const QString older = m_store->value(fav_path(key, kPassword), QString()).toString();
    if (!older.isEmpty())
        return decode_legacy_password(older);
    return decrypt_value(m_store->value(fav_path(key, kExtra), QString()).toString());
}

void Settings::set_favoris_legacy(const QString& label, const QString& address, const QString& port,
                                  const QString& login, const QString& password, bool https,
                                  const QString& url)
{
    const QString key = older_key_for(address, login);
    write_older_form(key, label, address, port, login, https, url);
    store_password(key, password);
}

void Settings::set_favoris_legacy_without_password(const QString& label, const QString& address,
                                                   const QString& port, const QString& login, bool https,
                                                   const QString& url)
{
    // Any password the favourite already holds is left as it is.
    write_older_form(older_key_for(address, login), label, address, port, login, https, url);
}

QStringList Settings::set_patch_favoris_encrypt_url(const QString& key)
{
    return patch_favoris(key, true, true);
}

QStringList Settings::patch_favoris(const QString& key, bool may_mark_https, bool may_convert)
{
    // An unrecognised key gives an empty list, whereas a real field list always has FieldCount
    // entries.
    if (!favoris_key::is_favoris_key(key))
        return QStringList();

    const auto stored = [&](const QString& name) {
        return m_store->value(fav_path(key, name), QString()).toString();
    };
    const QString raw_url = stored(QStringLiteral("4"));
    const QString raw_login = stored(QStringLiteral("1"));
    const QString raw_address = stored(QStringLiteral("3"));
    const QString raw_label = stored(QStringLiteral("2"));

    // Login, label, address and URL come deciphered from the current form. Port, HTTPS flag and
    // group position are read as stored, and an absent position reads as "-1".
    QStringList fields(FieldCount);
    fields[Login] = decrypt_value(raw_login);
    fields[Password] = stored_password(key);
    fields[Address] = decrypt_value(raw_address);
    fields[Port] = stored(QStringLiteral("serv_port"));
    fields[Label] = decrypt_value(raw_label);
    fields[Https] = m_store->value(fav_path(key, QStringLiteral("serv_ishttps")), QString()).toString();
    fields[Url] = decrypt_value(raw_url);
    fields[Position] = m_store->value(fav_path(key, QStringLiteral("serv_group_position")), -1).toString();

    // The port itself decides, not "443" found inside 4431 or 1443.
    bool numeric = false;
    const int port = fields[Port].trimmed().toInt(&numeric, 10);
    // A port-443 favourite with no HTTPS flag is rewritten in plain form with the flag set, then
    // read again with marking off so it cannot loop. " 443 " matches after trimming, and "4431"
    // does not. The rewrite may move the favourite, and the re-read uses the returned key.
    if (may_mark_https && numeric && port == 443 && fields[Https].isEmpty())
        return patch_favoris(rewrite_favoris_plain(key, fields), false, may_convert);

    // Only a favourite with no current-form value at all is an older one. Values
    // that do not decipher (another key, damage) are kept as they are, never
    // replaced by empty ones.
    if (may_convert && raw_login.isEmpty() && raw_url.isEmpty() && raw_address.isEmpty() &&
        raw_label.isEmpty()) {
        settings_log().info(QStringLiteral("set_patch_favoris_encrypt_url ::  /  /  / "));
        // Each re-entry turns one flag off, so patch_favoris recurses at most twice: one marking
        // and one conversion, in either order.
        return patch_favoris(convert_favoris_to_current(key), may_mark_https, false);
    }
    return fields;
}

QString Settings::convert_favoris_to_current(const QString& key)
{
    const QString base = favoris_section() + QLatin1Char('/') + key;
    QMap<QString, QVariant> values;
    // Every value and the password are read before the remove below erases them.
    for (const QString& name : all_keys(base))
        values.insert(name, m_store->value(base + QLatin1Char('/') + name));
    const auto text = [&](const QString& name) { return values.value(name).toString(); };
    const QString password = stored_password(key);

    m_store->remove(base);
    // The older label, address, login, URL and group become the current form under the same key.
    set_favoris_with_group(key, text(QStringLiteral("serv_hostname")), text(QStringLiteral("serv_ip")),
                           text(QStringLiteral("serv_login")), text(QStringLiteral("serv_urlcnx")),
                           text(QStringLiteral("serv_group")), password);
    // Port, HTTPS flag, position, options: everything the current form keeps
    // besides what was just written comes along unchanged.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString& name = it.key();
        // These fields were just rewritten. "5" is skipped only when a password was recovered and
        // handed on; otherwise any stored "5" value is copied back unchanged.
        if (kOlderKeys.contains(name) || kCurrentKeys.contains(name) || name == QLatin1String("serv_group") ||
            (name == kExtra && !password.isEmpty()))
            continue;
        m_store->setValue(base + QLatin1Char('/') + name, it.value());
    }
    return key;
}

QString Settings::rewrite_favoris_plain(const QString& key, const QStringList& given)
{
    const QStringList fields = padded(given);
    const QString base = favoris_section() + QLatin1Char('/') + key;
    QMap<QString, QVariant> values;
    for (const QString& name : all_keys(base))
        values.insert(name, m_store->value(base + QLatin1Char('/') + name));
    // A favourite with only older-form values has empty current-form fields: its
    // own plain values stand in for them.
    const auto field = [&](Field f, const QString& older) {
        // For example, an empty Address with serv_ip "host1" stored yields "host1". A non-empty
        // field always wins over the stored value.
        return fields.at(f).isEmpty() ? values.value(older).toString() : fields.at(f);
    };
    const QString address = field(Address, QStringLiteral("serv_ip"));
    const QString login = field(Login, QStringLiteral("serv_login"));
    const QString label = field(Label, QStringLiteral("serv_hostname"));
    const QString url = field(Url, QStringLiteral("serv_urlcnx"));
    const QString password = fields.at(Password).isEmpty() ? stored_password(key) : fields.at(Password);

    // With neither address nor login, the favourite keeps its key. Otherwise it moves to the
    // older-form key for that pair, unless another favourite holds that key, in which case it
    // stays put.
    QString target = address.isEmpty() && login.isEmpty() ? key : older_key_for(address, login);
    if (target != key && has_favoris(target)) {
        settings_log().error(QStringLiteral("rewrite favoris plain :: un favori occupe déjà cette adresse"));
        target = key;
    }

    m_store->remove(base);
    // Options such as serv_port, serv_ishttps and "5" come back under the target key. Current and
    // older fields are dropped and rebuilt below, so only the plain form remains.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!kCurrentKeys.contains(it.key()) && !kOlderKeys.contains(it.key()))
            m_store->setValue(fav_path(target, it.key()), it.value());
    // HTTPS is set to true regardless of the list. The port comes from the list with no fallback
    // to the stored one.
    write_older_form(target, label, address, fields.at(Port), login, true, url);
    // An empty password leaves any "5" value copied above in place.
    if (!password.isEmpty())
        write_encrypted(target, kExtra, password);
    return target;
}

QString Settings::rekey_favoris_legacy(const QString& key, const QString& url, const QStringList& given)
{
    const QStringList fields = padded(given);
    // A clash with another favourite returns an empty key and changes nothing.
    const QString target = older_key_for(fields.at(Address), fields.at(Login));
    if (target != key && has_favoris(target)) {
        settings_log().error(QStringLiteral("rekey favoris legacy :: un favori occupe déjà cette adresse"));
        return QString();
    }
    // Only the older-form fields are written under the target. The password and every other value
    // of the old key are not carried over.
    m_store->remove(favoris_section() + QLatin1Char('/') + key);
    write_older_form(target, fields.at(Label), fields.at(Address), fields.at(Port), fields.at(Login),
                     fields.at(Https).contains(QLatin1String("true")), url);
    return target;
}

QString Settings::add_favoris_from_record(const QString& key, const QString& url, const QStringList& given)
{
    const QStringList fields = padded(given);
    // The old entry is dropped first. The returned key is whatever add_favoris gives, and it is
    // called with an empty last argument.
    m_store->remove(favoris_section() + QLatin1Char('/') + key);
    return add_favoris(fields.at(Label), fields.at(Address), fields.at(Login), url, QString());
}
