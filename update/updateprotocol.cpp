/*
 * Reads what the update server publishes and decides which package, if any, replaces the running
 * build. Server texts become UpdateAsset records through parse_manifest or catalogue_entries,
 * which fill in version, build stamp, platform and Ubuntu release. best_asset_for_platform then
 * picks one package by preference score, Ubuntu fit and VersionKey. release_key and
 * release_is_newer compare the newest release with the running one, while the track helpers read
 * the listing and upgrade marker that say which track to search. Nothing is shared between calls
 * except function-local statics, each compiled or read once.
 */
#include "updateprotocol.h"

#include "http_singleton.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>

namespace {

// When this build was made; read once as an ISO 8601 moment in UTC.
constexpr const char* kBuildTimeText = "2026-09-11T08:07:19Z";

// Callers keep the result in a function-local static, so each pattern compiles once.
QRegularExpression rx(const char* pattern, bool case_insensitive = false)
{
    return QRegularExpression(QString::fromLatin1(pattern), case_insensitive
                                                                ? QRegularExpression::CaseInsensitiveOption
                                                                : QRegularExpression::NoPatternOption);
}

// A build stamp's twelve digits read as a moment in UTC (no skipped hour there).
QDateTime stamp_moment(qint64 stamp)
{
    // Only exactly twelve digits, yyyyMMddhhmm, are accepted; a negative or shorter number gives
    // an invalid moment, which callers treat as no stamp.
    const QString text = QString::number(stamp);
    if (text.size() != 12)
        return {};
    const QDate date = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(text.mid(8), QStringLiteral("hhmm"));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

QString json_text(const QJsonObject& object, const char* key)
{
    // A missing key or a value that is not a string gives an empty text.
    return object.value(QLatin1String(key)).toString();
}

bool type_is(const QJsonObject& object, const char* type)
{
    // The type is matched without regard to case, so "Metadata" counts as "metadata".
    return json_text(object, "type").compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
}

QString lower_suffix(const QString& file_name)
{
    return QFileInfo(file_name).suffix().toLower();
}

QVersionNumber track_version(const QString& track)
{
    return QVersionNumber::fromString(track + QStringLiteral(".0"));
}

} // namespace

int compare_keys(const VersionKey& a, const VersionKey& b)
{
    // The version decides first, and the moment in seconds only breaks ties, so a later build of a
    // lower version still ranks below. An unknown moment is -1 and ranks below any known one.
    const int by_version = QVersionNumber::compare(a.version, b.version);
    if (by_version != 0)
        return by_version;
    return a.seconds < b.seconds ? -1 : (a.seconds > b.seconds ? 1 : 0);
}

QVersionNumber version_from_text(const QString& text)
{
    static const QRegularExpression leading = rx(R"(^(\d+(?:\.\d+){0,2}))");
    const auto match = leading.match(text);
    return QVersionNumber::fromString(match.hasMatch() ? match.captured(1) : text);
}

qint64 build_stamp_from_text(const QString& text)
{
    static const QRegularExpression dev = rx(R"(DEV(\d{12}))");
    // The "DEV" plus twelve digits form is case-sensitive and is tried before the dated form,
    // which ignores case.
    static const QRegularExpression dated = rx(R"(-(?:dev|testing|proto)\.(\d{8})(?:\.(\d{4}))?)", true);
    bool ok = false;
    auto match = dev.match(text);
    if (match.hasMatch()) {
        const qint64 stamp = match.captured(1).toLongLong(&ok);
        return ok ? stamp : -1;
    }
    match = dated.match(text);
    if (match.hasMatch()) {
        // A dated stamp without its hhmm part gets 0000, so it reads as midnight of that day.
        const QString time = match.captured(2).isEmpty() ? QStringLiteral("0000") : match.captured(2);
        const qint64 stamp = (match.captured(1) + time).toLongLong(&ok);
        return ok ? stamp : -1;
    }
    return -1;
}

QDateTime build_time()
{
    return QDateTime::fromString(QString::fromLatin1(kBuildTimeText), Qt::ISODate);
}

qint64 stamp_seconds(const QDateTime& moment, qint64 build_stamp)
{
    // A known release moment takes precedence, and the build stamp is only the fallback; -1 means
    // neither gives a moment.
    if (moment.isValid())
        return moment.toSecsSinceEpoch();
    if (build_stamp <= 0)
        return -1;
    const QDateTime from_stamp = stamp_moment(build_stamp);
    return from_stamp.isValid() ? from_stamp.toSecsSinceEpoch() : -1;
}

VersionKey asset_key(const UpdateAsset& asset)
{
    return VersionKey{stamp_seconds(asset.released_at, asset.build_stamp), asset.version};
}

QString format_build_stamp(qint64 build_stamp)
{
    const QDateTime moment = stamp_moment(build_stamp);
    // An unreadable stamp is still shown, as its raw number.
    if (!moment.isValid())
        return QString::number(build_stamp);
    return QLocale().toString(moment, QStringLiteral("yyyy-MM-dd HH:mm"));
}

void set_asset_version(UpdateAsset& asset, const QString& version_text)
{
    // Accepts x.y.z alone, x.y.z with a -dev, -testing or -proto date suffix (optional time and
    // alphanumeric tail), or x.y.z with .DEV and twelve digits. Because the suffix is optional, a
    // plain release text matches too.
    static const QRegularExpression release =
        rx(R"(^(\d+\.\d+\.\d+)(?:-(dev|testing|proto)\.\d{8}(?:\.\d{4})?(?:\.[0-9A-Za-z]+)?|\.DEV\d{12})?)",
           true);
    asset.version_text = version_text;
    const auto match = release.match(version_text);
    if (match.hasMatch()) {
        asset.version = QVersionNumber::fromString(match.captured(1));
        // The stamp is read from the whole text by build_stamp_from_text's own patterns, not from
        // this match.
        asset.build_stamp = build_stamp_from_text(version_text);
    } else {
        // A text with no x.y.z start leaves a null version and no stamp.
        asset.version = QVersionNumber();
        asset.build_stamp = -1;
    }
    asset.has_build_stamp = asset.build_stamp >= 0;
}

void version_from_asset_names(UpdateAsset& asset)
{
    // The name is searched before the id. The version comes from whichever matched first, but the
    // stamp falls back to the id when the name's match carries none.
    static const QRegularExpression named = rx(R"((\d+\.\d+\.\d+)(?:\.DEV(\d{12}))?)");
    static const QRegularExpression lts = rx(R"((\d{2})LTS)");
    const auto m1 = named.match(asset.name);
    const auto m2 = named.match(asset.id);
    const QString whole = m1.hasMatch() ? m1.captured(0) : (m2.hasMatch() ? m2.captured(0) : QString());
    if (whole.isEmpty()) {
        asset.version = QVersionNumber();
        asset.build_stamp = -1;
        asset.version_text.clear();
    } else {
        asset.version_text = whole;
        asset.version = QVersionNumber::fromString(m1.hasMatch() ? m1.captured(1) : m2.captured(1));
        QString stamp;
        if (m1.hasMatch() && !m1.captured(2).isEmpty())
            stamp = m1.captured(2);
        else if (m2.hasMatch() && !m2.captured(2).isEmpty())
            stamp = m2.captured(2);
        bool ok = false;
        const qint64 value = stamp.toLongLong(&ok);
        asset.build_stamp = ok ? value : -1;
        asset.has_build_stamp = asset.build_stamp >= 0;
    }
    // The LTS release is read from the name only, case-sensitively; "app_22LTS.zip" gives 22, and
    // a name without one resets it to -1.
    const auto release = lts.match(asset.name);
    asset.ubuntu_major = release.hasMatch() ? release.captured(1).toInt() : -1;
}

QString platform_from_slug(const QString& slug)
{
    const QString lower = slug.toLower();
    // Only the slug's prefix counts. The returned tags are spelled as current_platform spells
    // them, and arch is later compared without regard to case.
    if (lower.startsWith(QLatin1String("windows-")))
        return QStringLiteral("Windows/64");
    if (lower.startsWith(QLatin1String("macos-")))
        return QStringLiteral("Macos/64");
    if (lower.startsWith(QLatin1String("linux-")))
        return QStringLiteral("linux/64");
    return {};
}

int ubuntu_major_from_slug(const QString& slug)
{
    // Ignores case, so "linux-Ubuntu22-x64" gives 22.
    static const QRegularExpression ubuntu = rx(R"(ubuntu(\d{2}))", true);
    const auto match = ubuntu.match(slug);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

int lts_major_from_text(const QString& text)
{
    // Unlike the name scan in version_from_asset_names, this match ignores case.
    static const QRegularExpression lts = rx(R"((\d{2})LTS)", true);
    const auto match = lts.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString current_platform()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows/64");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Macos/64");
#else
    return QStringLiteral("linux/64");
#endif
}

int ubuntu_major_from_os_release(const QByteArray& text)
{
    QString id;
    QString version;
    // Reads KEY=value lines and skips comments and lines with nothing before '='; a repeated key
    // keeps its last value.
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        // One pair of matching quotes is removed, so VERSION_ID="22.04" gives 22.04.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        const QString key = line.left(equals);
        if (key == QLatin1String("ID"))
            id = value;
        else if (key == QLatin1String("VERSION_ID"))
            version = value;
    }
    // Any system other than Ubuntu gives -1, even when it has a VERSION_ID.
    if (id.compare(QLatin1String("ubuntu"), Qt::CaseInsensitive) != 0)
        return -1;
    bool ok = false;
    // Only the part before the first dot counts, so 22.04 gives 22; an empty or non-numeric
    // version gives -1.
    const int major = version.section(QLatin1Char('.'), 0, 0).toInt(&ok);
    return ok && major >= 0 ? major : -1;
}

int running_ubuntu_major()
{
    // Evaluated once per process as a function-local static, which C++ initialises thread-safely.
    // The first file that opens wins even if it is not Ubuntu, at most 64 KiB of it is read, and
    // -1 results when neither file opens.
    static const int major = [] {
        for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly))
                return ubuntu_major_from_os_release(file.read(64 * 1024));
        }
        return -1;
    }();
    return major;
}

UpdateAsset asset_from_json(const QJsonObject& object)
{
    UpdateAsset asset;
    asset.name = json_text(object, "name");
    asset.url = QUrl(json_text(object, "url"), QUrl::TolerantMode);
    // Going through QVariant lets a JSON number or a numeric string convert; a missing or other
    // value gives 0.
    asset.size = object.value(QLatin1String("size")).toVariant().toLongLong();
    asset.arch = json_text(object, "arch");
    asset.sha256 = json_text(object, "sha256");
    asset.id = json_text(object, "id");
    asset.id_sha256 = json_text(object, "id_sha256");
    asset.suffix = lower_suffix(asset.name.isEmpty() ? asset.url.path() : asset.name);
    return asset;
}

QList<UpdateAsset> parse_manifest(const QByteArray& body)
{
    QList<UpdateAsset> assets;
    // Two shapes are accepted: an array of typed objects (metadata, changelog, packages) or a
    // single object for one package. JSON that fails to parse gives an empty list.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull())
        return assets;
    if (document.isArray()) {
        const QJsonArray array = document.array();
        QString meta_version;
        QDateTime meta_released;
        // Only the first metadata object is used, and its version and release moment apply to
        // every package in the array.
        for (const QJsonValue& value : array) {
            if (value.isObject() && type_is(value.toObject(), "metadata")) {
                const QJsonObject meta = value.toObject();
                meta_version = json_text(meta, "version");
                meta_released = QDateTime::fromString(json_text(meta, "released_at"), Qt::ISODate);
                break;
            }
        }
        for (const QJsonValue& value : array) {
            if (!value.isObject())
                continue;
            const QJsonObject object = value.toObject();
            if (type_is(object, "metadata") || type_is(object, "changelog"))
                continue;
            UpdateAsset asset = asset_from_json(object);
            // This replaces the suffix that asset_from_json may have taken from the address, so a
            // package without a name ends up with an empty suffix here.
            asset.suffix = lower_suffix(asset.name);
            const QString slug = json_text(object, "slug");
            if (!slug.isEmpty()) {
                // The slug only fills fields the object left empty; asset_from_json does not set
                // ubuntu_major.
                if (asset.arch.isEmpty())
                    asset.arch = platform_from_slug(slug);
                if (asset.ubuntu_major < 0)
                    asset.ubuntu_major = ubuntu_major_from_slug(slug);
                if (asset.id.isEmpty())
                    asset.id = slug;
            }
            // Without metadata, each package's version comes from its own name or id. That call
            // also sets ubuntu_major from the name's LTS tag, replacing the slug's value.
            if (meta_version.isEmpty())
                version_from_asset_names(asset);
            else
                set_asset_version(asset, meta_version);
            if (meta_released.isValid())
                asset.released_at = meta_released;
            // Packages whose address does not parse as valid are dropped.
            if (asset.url.isValid())
                assets.append(asset);
        }
    } else if (document.isObject()) {
        const QJsonObject object = document.object();
        // The single-object form sets no arch, so it matches only an empty platform in
        // best_asset_for_platform. It is appended whatever its address.
        UpdateAsset asset;
        asset.name = json_text(object, "name");
        asset.url = QUrl(json_text(object, "url"), QUrl::TolerantMode);
        asset.sha256 = json_text(object, "sha256");
        asset.suffix = lower_suffix(asset.name.isEmpty() ? asset.url.path() : asset.name);
        asset.version_text = json_text(object, "version");
        asset.version = version_from_text(asset.version_text);
        asset.build_stamp = build_stamp_from_text(asset.version_text);
        assets.append(asset);
    }
    return assets;
}

QList<CatalogueEntry> catalogue_entries(const QJsonObject& root)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    QList<CatalogueEntry> entries;
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        // Only entries under keys made entirely of digits are read as packages.
        if (!digits.match(it.key()).hasMatch() || !it.value().isObject())
            continue;
        const QJsonObject entry = it.value().toObject();
        UpdateAsset asset = asset_from_json(entry);
        version_from_asset_names(asset);
        // An entry without download_link gets an empty link.
        entries.append({asset, entry.value(QLatin1String("download_link")).toString()});
    }
    return entries;
}

QUrl changelog_url_from_manifest(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isArray())
        return {};
    const QJsonArray array = document.array();
    for (const QJsonValue& value : array) {
        if (value.isObject() && type_is(value.toObject(), "metadata")) {
            // The metadata's changelog_url wins. If it is invalid, the metadata search stops, but
            // the scan for changelog-typed or CHANGELOG.md entries still runs.
            const QUrl url(json_text(value.toObject(), "changelog_url"), QUrl::TolerantMode);
            if (url.isValid())
                return url;
            break;
        }
    }
    for (const QJsonValue& value : array) {
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        if (type_is(object, "changelog") ||
            json_text(object, "name").compare(QLatin1String("CHANGELOG.md"), Qt::CaseInsensitive) == 0) {
            const QUrl url(json_text(object, "url"), QUrl::TolerantMode);
            if (url.isValid())
                return url;
        }
    }
    return {};
}

QStringList parse_track_listing(const QByteArray& body)
{
    // Three patterns cover an HTML listing's href, its link text and an XML listing's <Key>
    // element. The same track usually matches more than once, and duplicates are kept until
    // sorted_tracks removes them.
    static const QRegularExpression href = rx(R"(href=['"](\d+\.\d+)/['"])", true);
    static const QRegularExpression link_text = rx(R"(>(\d+\.\d+)/<)", true);
    static const QRegularExpression key = rx(R"(<Key>(\d+\.\d+)/</Key>)", true);
    const QString text = QString::fromUtf8(body);
    QStringList tracks;
    for (const QRegularExpression* pattern : {&href, &link_text, &key}) {
        auto matches = pattern->globalMatch(text);
        while (matches.hasNext()) {
            const QString track = matches.next().captured(1);
            if (is_track_name(track))
                tracks.append(track);
        }
    }
    return tracks;
}

bool is_track_name(const QString& name)
{
    static const QRegularExpression track = rx(R"(^\d+\.\d+$)");
    return track.match(name).hasMatch();
}

bool track_less(const QString& a, const QString& b)
{
    // Each track gets ".0" appended and is compared segment by segment, so "3.10" (3.10.0) follows
    // "3.9" (3.9.0).
    return QVersionNumber::compare(track_version(a), track_version(b)) < 0;
}

QStringList sorted_tracks(const QStringList& tracks)
{
    QStringList unique = tracks;
    unique.removeDuplicates();
    // The sort is stable, so numerically equal spellings such as "3.01" and "3.1" keep their input
    // order.
    std::stable_sort(unique.begin(), unique.end(), track_less);
    return unique;
}

QString track_of_version(const QVersionNumber& version)
{
    // 3.2.1 gives "3.2"; further segments are ignored.
    return QString::number(version.segmentAt(0)) + QLatin1Char('.') + QString::number(version.segmentAt(1));
}

QString choose_own_track(const QStringList& sorted, const QString& running_track)
{
    // The running track stays when it is listed or nothing is listed. Otherwise the highest listed
    // track below it is chosen: with [3.4, 3.6], running 3.5 gives 3.4. When every listed track is
    // above it, running 3.2 gives 3.6, the highest.
    if (sorted.isEmpty() || sorted.contains(running_track))
        return running_track;
    for (auto it = sorted.crbegin(); it != sorted.crend(); ++it)
        if (track_less(*it, running_track))
            return *it;
    return sorted.last();
}

QString parse_upgrade_marker(const QByteArray& body, const QStringList& tracks, const QString& own_track)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QString target = json_text(document.object(), "upgrade_to").trimmed();
    // The marker counts only when it names a listed track strictly above the own track; malformed
    // JSON, a non-object or any other target gives an empty string.
    if (target.isEmpty() || !is_track_name(target) || !tracks.contains(target) ||
        !track_less(own_track, target))
        return {};
    return target;
}

QUrl url_below(const QUrl& directory, const QString& relative)
{
    // The decoded path is joined and then set in DecodedMode, so "/a/b" plus "c.json" gives
    // "/a/b/c.json" with no doubled "/". The directory's scheme, host and query carry over.
    QString path = directory.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QUrl url = directory;
    url.setPath(path + relative, QUrl::DecodedMode);
    return url;
}

QString application_directory(const QString& app_name)
{
    const QByteArray digest = QCryptographicHash::hash(app_name.toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(digest.left(5)) + QLatin1Char('_') + app_name;
}

bool testing_allowed(qint64 running_build_stamp, const QString& config_version)
{
    // Testing is searched when the running build has a positive stamp or the configured version
    // contains ".DEV" or ".patch"; these checks are case-sensitive.
    return running_build_stamp > 0 || config_version.contains(QLatin1String(".DEV")) ||
           config_version.contains(QLatin1String(".patch"));
}

bool dev_allowed(const QString& running_version_text, const QString& config_version)
{
    // Either text containing "-dev." in any case enables the DEV channel.
    return running_version_text.contains(QLatin1String("-dev."), Qt::CaseInsensitive) ||
           config_version.contains(QLatin1String("-dev."), Qt::CaseInsensitive);
}

QStringList channel_list(bool include_testing, bool include_dev)
{
    // STABLE is always first, followed by TESTING and then DEV when allowed.
    QStringList channels{QStringLiteral("STABLE")};
    if (include_testing)
        channels << QStringLiteral("TESTING");
    if (include_dev)
        channels << QStringLiteral("DEV");
    return channels;
}

AssetMode AssetMode::running()
{
    AssetMode mode;
    mode.portable = Http_singleton::instance()->is_portable();
    // Compared without regard to case, so a folder named "BIN" also counts.
    mode.in_bin = QDir(QCoreApplication::applicationDirPath())
                      .dirName()
                      .compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0;
    mode.ubuntu_major = running_ubuntu_major();
    return mode;
}

int asset_preference_score(const AssetMode& mode, const UpdateAsset& asset)
{
    // Worked scores: for a portable build in "bin", a launcher zip scores 3, a plain zip 2 and an
    // exe 1. For an installed build, an exe scores 2, a plain zip 1, and a launcher zip or any
    // other suffix 0. A portable build outside "bin" gives a launcher zip 0.
    const bool zip = asset.suffix == QLatin1String("zip");
    const bool exe = asset.suffix == QLatin1String("exe");
    const bool launcher = asset.name.contains(QLatin1String("launcher"), Qt::CaseInsensitive) ||
                          asset.id.contains(QLatin1String("launcher"), Qt::CaseInsensitive);
    if (exe)
        return mode.portable ? 1 : 2;
    if (!zip)
        return 0;
    if (!mode.portable)
        return launcher ? 0 : 1;
    if (launcher)
        return mode.in_bin ? 3 : 0;
    return 2;
}

int ubuntu_fit(const AssetMode& mode, const UpdateAsset& asset)
{
    if (asset.ubuntu_major < 0)
        return 1;
    return asset.ubuntu_major == mode.ubuntu_major ? 2 : 0;
}

UpdateAsset best_asset_for_platform(const QList<UpdateAsset>& assets, const QRegularExpression& filter,
                                    const AssetMode& mode, const QString& platform)
{
    QList<UpdateAsset> candidates;
    for (const UpdateAsset& asset : assets)
        if (asset.arch.compare(platform, Qt::CaseInsensitive) == 0)
            candidates.append(asset);
    // With no package for the platform, a default-constructed asset is returned.
    if (candidates.isEmpty())
        return {};
    // An invalid or empty pattern is not applied, and a filter that matches nothing is ignored
    // rather than emptying the list.
    if (filter.isValid() && !filter.pattern().isEmpty()) {
        QList<UpdateAsset> passing;
        for (const UpdateAsset& asset : candidates)
            if (filter.match(asset.name).hasMatch() || filter.match(asset.id).hasMatch())
                passing.append(asset);
        if (!passing.isEmpty())
            candidates = passing;
    }
    // The search starts at the first candidate and moves only to a strictly better one, so the
    // earliest of fully tied packages wins. Score ranks first, then Ubuntu fit, then key: for an
    // installed build on Ubuntu 22, a zip tagged 22 (score 1, fit 2) beats an untagged zip (1, 1)
    // of any version.
    const UpdateAsset* best = &candidates.front();
    for (const UpdateAsset& candidate : candidates) {
        const int by_score = asset_preference_score(mode, candidate) - asset_preference_score(mode, *best);
        const int by_fit = ubuntu_fit(mode, candidate) - ubuntu_fit(mode, *best);
        if (by_score > 0 ||
            (by_score == 0 && (by_fit > 0 || (by_fit == 0 && asset_key(candidate) > asset_key(*best)))))
            best = &candidate;
    }
    return *best;
}

std::optional<VersionKey> release_key(const QList<UpdateAsset>& assets, const QString& platform)
{
    std::optional<VersionKey> newest;
    for (const UpdateAsset& asset : assets) {
        if (asset.arch.compare(platform, Qt::CaseInsensitive) != 0)
            continue;
        const VersionKey key = asset_key(asset);
        // Only packages of the given platform can raise the result.
        if (!newest || key > *newest)
            newest = key;
    }
    return newest;
}

bool release_is_newer(const VersionKey& release, const VersionKey& running, qint64 running_build_stamp,
                      bool testing_in_list, const QString& channel)
{
    // While TESTING is searched, a STABLE release is compared by version only. A higher version
    // wins, and an equal version wins only when the running build has a positive stamp. For
    // example, stable 3.2.1 replaces a stamped running 3.2.1. Other channels compare full keys, so
    // the same version needs a later moment.
    if (testing_in_list && channel == QLatin1String("STABLE")) {
        const int by_version = QVersionNumber::compare(release.version, running.version);
        return by_version > 0 || (by_version == 0 && running_build_stamp > 0);
    }
    return release > running;
}

bool is_followable_url(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // The scheme is lowercased first, so "HTTPS" passes; an address without a host fails.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool digests_match(const QString& expected, const QString& actual)
{
    // Spaces and colons are removed and case is folded, so "AB:CD" equals "abcd".
    auto normal = [](QString text) {
        text.remove(QLatin1Char(' '));
        text.remove(QLatin1Char(':'));
        return text.toLower();
    };
    return normal(expected) == normal(actual);
}

QString format_bytes(qint64 bytes)
{
    static const char* const units[] = {"octets", "Ko", "Mo", "Go", "To"};
    double value = double(bytes);
    int unit = 0;
    // Divides by 1024 at most four times, stopping at To, and decimals shrink as the value grows:
    // 1536 gives "1.50 Ko" and 150000 gives "146 Ko". A value under 1024, negatives included,
    // stays in octets.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : (value < 10.0 ? 2 : (value < 100.0 ? 1 : 0));
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString format_duration(qint64 seconds)
{
    // Negative durations show as zero. 3725 gives "1:02:05" and 65 gives "1:05"; minutes are
    // padded only when hours are shown.
    const qint64 s = std::max<qint64>(seconds, 0);
    const qint64 hours = s / 3600;
    const qint64 minutes = (s % 3600) / 60;
    const QString secs = QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secs);
    return QStringLiteral("%1:%2").arg(minutes).arg(secs);
}

QString safe_file_name(const QString& name)
{
    // Keeps only the last path component, so "../../x.exe" gives "x.exe". "." and ".." give an
    // empty name, as does a name ending in '/'.
    const QString plain = QFileInfo(name).fileName();
    if (plain == QLatin1String(".") || plain == QLatin1String(".."))
        return {};
    return plain;
}
