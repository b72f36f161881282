#pragma once

// One downloadable package of a release, as the update server's manifests and the
// app catalogue describe it, and the key by which two releases are ordered.

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

// A fresh record (invalid url) stands for the absence of a package.
struct UpdateAsset
{
    QString name;
    QUrl url;
    qint64 size = 0;
    QString arch;   // "Windows/64", "Macos/64", "linux/64"
    QString sha256; // as published, not normalised
    QString id;
    QString id_sha256; // carried unchanged
    QString version_text;
    QVersionNumber version;
    qint64 build_stamp = -1; // yyyyMMddhhmm as digits, -1 when none
    int ubuntu_major = -1;
    QString suffix; // lower case
    bool has_build_stamp = false;
    QDateTime released_at;
};

// Versions decide; the release moment (seconds since the epoch, -1 when none) only
// breaks ties between equal versions.
struct VersionKey
{
    qint64 seconds = -1;
    QVersionNumber version;
};

int compare_keys(const VersionKey& a, const VersionKey& b);
inline bool operator<(const VersionKey& a, const VersionKey& b)
{
    return compare_keys(a, b) < 0;
}
inline bool operator>(const VersionKey& a, const VersionKey& b)
{
    return compare_keys(a, b) > 0;
}
// Equal also needs the same number of segments: 3.5 is not 3.5.0.
inline bool operator==(const VersionKey& a, const VersionKey& b)
{
    return a.version.segmentCount() == b.version.segmentCount() && compare_keys(a, b) == 0;
}
inline bool operator!=(const VersionKey& a, const VersionKey& b)
{
    return !(a == b);
}
