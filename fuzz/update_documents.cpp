// A document of the update server or the app catalogue, whatever the server sent: the
// same bytes are read as a track listing, a channel manifest, an upgrade marker and a
// catalogue answer, and what they give goes through the choice of a package.

#include "fuzzquiet.h"
#include "updateprotocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void choose(const QList<UpdateAsset>& assets)
{
    static const QRegularExpression any(QStringLiteral("."));
    for (const AssetMode mode : {AssetMode{false, false, 22}, AssetMode{true, true, -1}})
        best_asset_for_platform(assets, any, mode, QStringLiteral("linux/64"));
    const std::optional<VersionKey> key = release_key(assets, QStringLiteral("linux/64"));
    if (key) {
        const VersionKey running{0, QVersionNumber(3, 4, 1)};
        release_is_newer(*key, running, 202601011200, true, QStringLiteral("stable"));
        release_is_newer(*key, running, -1, false, QStringLiteral("testing"));
    }
    for (const UpdateAsset& asset : assets) {
        is_followable_url(asset.url);
        // A package's name only ever names a plain file of the download folder.
        const QString name = safe_file_name(asset.name);
        if (name.contains(QLatin1Char('/')) || name == QLatin1String("..") || name == QLatin1String("."))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return fuzzquiet::quiet();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));

    const QStringList tracks = sorted_tracks(parse_track_listing(body));
    const QString own = choose_own_track(tracks, QStringLiteral("3.4"));
    parse_upgrade_marker(body, tracks, own);
    for (const QString& track : tracks)
        url_below(QUrl(QStringLiteral("https://update.example/app/")),
                  track + QStringLiteral("/stable.json"));

    choose(parse_manifest(body));
    const QUrl notes = changelog_url_from_manifest(body);
    is_followable_url(notes);

    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        QList<UpdateAsset> assets;
        for (const CatalogueEntry& entry : catalogue_entries(document.object()))
            assets.append(entry.asset);
        choose(assets);
    }
    return 0;
}
