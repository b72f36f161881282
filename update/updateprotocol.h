#pragma once

// The data side of the update protocol: versions and build stamps, the documents
// that the update server publishes (track listing, per-channel manifest, upgrade
// marker), the channels searched, the choice of the package for this platform and
// the rule that says whether a release is newer than the running build. Pure
// functions over texts and records, used on the GUI thread by the update engine.

#include "updateasset.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

class QJsonObject;

// Versions and build stamps
QVersionNumber version_from_text(const QString& text);
qint64 build_stamp_from_text(const QString& text);
// The moment this build was made, a constant of the build.
QDateTime build_time();
qint64 stamp_seconds(const QDateTime& moment, qint64 build_stamp);
VersionKey asset_key(const UpdateAsset& asset);
QString format_build_stamp(qint64 build_stamp);
void set_asset_version(UpdateAsset& asset, const QString& version_text);
void version_from_asset_names(UpdateAsset& asset);

// Platform tags and Ubuntu releases
QString platform_from_slug(const QString& slug);
int ubuntu_major_from_slug(const QString& slug);
int lts_major_from_text(const QString& text);
QString current_platform();
// Major Ubuntu release of an os-release text ("VERSION_ID" of an "ID=ubuntu"
// system), -1 for any other system.
int ubuntu_major_from_os_release(const QByteArray& text);
// The running system's, read from /etc/os-release once.
int running_ubuntu_major();

// Documents of the update server
// The fields of one package object shared by the manifest and the catalogue; the
// suffix is that of the name, or of the address's path without a name.
UpdateAsset asset_from_json(const QJsonObject& object);
QList<UpdateAsset> parse_manifest(const QByteArray& body);
// The packages of an app catalogue answer (its entries under numeric keys), each
// with the download link the catalogue gives for it.
struct CatalogueEntry
{
    UpdateAsset asset;
    QString download_link;
};
QList<CatalogueEntry> catalogue_entries(const QJsonObject& root);
QUrl changelog_url_from_manifest(const QByteArray& body);
QStringList parse_track_listing(const QByteArray& body);
bool is_track_name(const QString& name);
// Track order is numeric: 3.10 comes after 3.9.
bool track_less(const QString& a, const QString& b);
// Without duplicates (the first stays), in ascending track order.
QStringList sorted_tracks(const QStringList& tracks);
QString track_of_version(const QVersionNumber& version);
QString choose_own_track(const QStringList& sorted, const QString& running_track);
QString parse_upgrade_marker(const QByteArray& body, const QStringList& tracks, const QString& own_track);
// An address below a directory's address: the relative path joins the directory's
// path with one "/" between them.
QUrl url_below(const QUrl& directory, const QString& relative);
// The application's directory on the server and its catalogue id: five hex digits
// of the MD5 of the name, "_", the name.
QString application_directory(const QString& app_name);

// Channels searched, in order
bool testing_allowed(qint64 running_build_stamp, const QString& config_version);
bool dev_allowed(const QString& running_version_text, const QString& config_version);
QStringList channel_list(bool include_testing, bool include_dev);

// Choice of the package
struct AssetMode
{
    bool portable = false;
    bool in_bin = false;   // the executable sits in a directory named "bin"
    int ubuntu_major = -1; // of the running system, -1 when it is not Ubuntu
    static AssetMode running();
};
int asset_preference_score(const AssetMode& mode, const UpdateAsset& asset);
// 2 for a package of the running Ubuntu release, 1 for one of no particular
// release, 0 for one of another release.
int ubuntu_fit(const AssetMode& mode, const UpdateAsset& asset);
UpdateAsset best_asset_for_platform(const QList<UpdateAsset>& assets, const QRegularExpression& filter,
                                    const AssetMode& mode = AssetMode::running(),
                                    const QString& platform = current_platform());
// The key of the newest release among the packages of one platform; none when the
// platform has no package. Another platform's newer release must not raise it.
std::optional<VersionKey> release_key(const QList<UpdateAsset>& assets,
                                      const QString& platform = current_platform());
// Whether a release is newer than the running build. A stable release replaces a
// testing or development build of the same version, whatever its moment.
bool release_is_newer(const VersionKey& release, const VersionKey& running, qint64 running_build_stamp,
                      bool testing_in_list, const QString& channel);

// Addresses that the engine follows for packages and release notes: http and https
// only, never a local file or a resource.
bool is_followable_url(const QUrl& url);

// Package checks and texts
bool digests_match(const QString& expected, const QString& actual);
QString format_bytes(qint64 bytes);
QString format_duration(qint64 seconds);
// A file name taken from outside (an address) reduced to a plain name in the folder.
QString safe_file_name(const QString& name);
