#pragma once

// Names of favourites in the store: the current form "id-address-login" and the
// older form "address-login". Address and login are escaped inside a name ("%",
// "-", "/" and "\" as %25, %2D, %2F, %5C), so that no two recorders share a name and
// no name opens a nested group; a name without those characters is written exactly
// as older stores wrote it, and names written unescaped by them are still read.

#include <QString>

namespace favoris_key {

QString escape_part(const QString& text);
QString current(int id, const QString& address, const QString& login);
QString older(const QString& address, const QString& login);
// What older stores wrote for the same recorder, without escaping.
QString older_unescaped(const QString& address, const QString& login);

// A name the favourite operations accept at all: holds a "-" and two characters.
bool is_favoris_key(const QString& key);
// Holds an id section before its address and login.
bool is_current_form(const QString& key);
QString id_section(const QString& key);
QString after_id(const QString& key);

} // namespace favoris_key
