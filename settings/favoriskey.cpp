/*
 * Builds and reads the store names of favourites. escape_part hides the four characters that would
 * split a name or open a nested group, current and older join the parts with "-", and the
 * remaining functions test a name and split off its id. In a name built by current, the first "-"
 * ends the id, since every "-" inside the address or login has been escaped.
 */
#include "favoriskey.h"

#include <QStringList>

namespace favoris_key {

// Text with none of the four characters comes back unchanged, so older names stay readable; "a-b"
// becomes "a%2Db". Escaping "%" keeps a literal "%2D" apart from an escaped "-".
QString escape_part(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '%':
            out += QStringLiteral("%25");
            break;
        case '-':
            out += QStringLiteral("%2D");
            break;
        case '/':
            out += QStringLiteral("%2F");
            break;
        case '\\':
            out += QStringLiteral("%5C");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString current(int id, const QString& address, const QString& login)
{
    return QString::number(id) + QLatin1Char('-') + older(address, login);
}

QString older(const QString& address, const QString& login)
{
    return escape_part(address) + QLatin1Char('-') + escape_part(login);
}

QString older_unescaped(const QString& address, const QString& login)
{
    return address + QLatin1Char('-') + login;
}

bool is_favoris_key(const QString& key)
{
    return key.size() >= 2 && key.contains(QLatin1Char('-'));
}

bool is_current_form(const QString& key)
{
    // Empty parts are kept so that "-x-y" fails on its empty first part; "12-host-user" gives
    // three parts with an all-digit first.
    const QStringList parts = key.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (parts.size() < 3 || parts.first().isEmpty())
        return false;
    for (const QChar c : parts.first())
        if (!c.isDigit() || c.unicode() > '9')
            return false;
    return true;
}

QString id_section(const QString& key)
{
    return key.section(QLatin1Char('-'), 0, 0);
}

QString after_id(const QString& key)
{
    const int dash = key.indexOf(QLatin1Char('-'));
    // With no "-" the result is empty, not the whole key.
    return dash < 0 ? QString() : key.mid(dash + 1);
}

} // namespace favoris_key
