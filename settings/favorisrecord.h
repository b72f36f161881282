#pragma once

#include <QString>

// One favourite recorder as the store reads it back, values deciphered.
struct FavorisRecord
{
    int id = -1;
    QString address;
    QString port;
    QString login;
    QString extra;
    QString label;
    QString url;
    QString auto_connect;
    QString key;
    QString ssl_expiration_date;
    int group_position = -1;
    bool https = false;
};
