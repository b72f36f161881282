// The update engine's second way to find a package: the maker's app catalogue,
// asked by a form-encoded POST, and the blocking operations built on it. Nothing in
// the player calls them; they wait in local event loops, always for a bounded time.

#include "downloadbinary.h"

#include "http_singleton.h"
#include "updateprotocol.h"
#include "zrlogger.h"
#include "zruserprompt.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

namespace {
// Catalogue steps log under this name.
const ZRLogger& catalogue_log()
{
    static const ZRLogger logger(QStringLiteral("Download Binary"));
    return logger;
}

// Update decisions log under the same name the discovery engine uses.
const ZRLogger& update_log()
{
    static const ZRLogger logger(QStringLiteral("Auto Update"));
    return logger;
}

// Used when a caller gives no transfer timeout of its own.
constexpr int kDefaultCatalogueTimeoutMs = 15000;
// Short timeout for check_catalogue_update: with kCatalogueWaitFactor 3, each POST waits at most 6
// s.
constexpr int kCatalogueCheckTimeoutMs = 2000;
// How often the wait for a catalogue download looks whether the download is over
// without having said so (cancelled by a new check or download).
constexpr int kDownloadPollMs = 200;

// An empty id or digest never counts as a match; the last resort needs URL, digest and name all
// equal.
bool same_package(const UpdateAsset& a, const UpdateAsset& b)
{
    if (!a.id.isEmpty() && a.id == b.id)
        return true;
    if (!a.id_sha256.isEmpty() && a.id_sha256 == b.id_sha256)
        return true;
    return a.url == b.url && a.sha256 == b.sha256 && a.name == b.name;
}
} // namespace

QString DownloadBinary::mask_token(const QString& text)
{
    // Keeps the first eight hex digits: token=0123456789abcdef becomes token=01234567….
    static const QRegularExpression token(QStringLiteral("(token=[0-9a-fA-F]{8})[0-9a-fA-F]+"));
    QString masked = text;
    masked.replace(token, QStringLiteral("\\1…"));
    return masked;
}

bool DownloadBinary::catalogue_query(const QString& stage, const QString& app_id, const QString& track,
                                     const QUrl& base, int timeout_ms, bool platform_only,
                                     QList<UpdateAsset>* assets, QStringList* links, QList<QUrl>* urls,
                                     QString* token)
{
    // The outputs are cleared first, so a failed query leaves them empty and a second attempt
    // starts clean.
    assets->clear();
    links->clear();
    urls->clear();
    // The client text is a secret of the site: it enters the digest and nothing else.
    *token = QString::fromLatin1(
        QCryptographicHash::hash(
            (Http_singleton::instance()->catalogue_client_text() + app_id + track + stage).toUtf8(),
            QCryptographicHash::Sha256)
            .toHex());

    // Built from base, so any query items base already has are kept, and the same items go both in
    // the URL and in the POST body.
    QUrlQuery query(base);
    query.addQueryItem(QStringLiteral("app_id"), app_id);
    query.addQueryItem(QStringLiteral("app_version"), track);
    query.addQueryItem(QStringLiteral("app_stage"), stage);
    query.addQueryItem(QStringLiteral("token"), *token);
    QUrl request_url = base;
    request_url.setQuery(query);
    const QByteArray body = query.toString(QUrl::FullyEncoded).toUtf8();

    QNetworkRequest request = check_request(request_url, timeout_ms);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    catalogue_log().info(QStringLiteral("zrapps list :: send POST %1 :: %2 -- %3")
                             .arg(stage, mask_token(request_url.toString(QUrl::FullyEncoded)),
                                  mask_token(QString::fromUtf8(body))));

    // TLS errors end the request like any other error: the catalogue is trusted only
    // through a verified certificate.
    QNetworkReply* r = manager->post(request, body);
    QEventLoop loop;
    connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, r, &QNetworkReply::abort);
    // Total wait bound, e.g. 15000 ms gives 45 s.
    deadline.start(timeout_ms * kCatalogueWaitFactor);
    if (!r->isFinished())
        loop.exec();

    // The body is read only while the reply is still open.
    const QByteArray answer = r->isOpen() ? r->readAll() : QByteArray();
    const QNetworkReply::NetworkError error = r->error();
    const QString error_text = r->errorString();
    r->deleteLater();
    catalogue_log().info(QStringLiteral("zrapps list :: POST %1 :: body %2")
                             .arg(stage, mask_token(QString::fromUtf8(answer))));

    if (error != QNetworkReply::NoError) {
        catalogue_log().warn(QStringLiteral("zrapps list :: POST %1 :: error %2").arg(stage, error_text));
        return false;
    }
    if (answer.isEmpty()) {
        catalogue_log().warn(QStringLiteral("zrapps list :: POST %1 :: empty body").arg(stage));
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject()) {
        catalogue_log().warn(QStringLiteral("zrapps list :: POST %1 :: invalid JSON").arg(stage));
        return false;
    }
    const QJsonObject root = document.object();
    // Read through QVariant, so a numeric or textual code both convert; any value that converts to
    // 0 passes.
    if (root.value(QLatin1String("zrreturncode")).toVariant().toInt() != 0) {
        catalogue_log().warn(QStringLiteral("zrapps list :: POST %1 :: zrreturncode != 0").arg(stage));
        return false;
    }
    for (const CatalogueEntry& entry : catalogue_entries(root)) {
        // With platform_only, entries whose arch differs from current_platform, ignoring case, are
        // skipped.
        if (platform_only && entry.asset.arch.compare(current_platform(), Qt::CaseInsensitive) != 0)
            continue;
        // The three lists grow together, so index i refers to the same entry in each.
        assets->append(entry.asset);
        links->append(entry.download_link);
        urls->append(entry.asset.url);
    }
    // Success needs at least one entry kept.
    return !assets->isEmpty();
}

std::pair<QList<QUrl>, bool> DownloadBinary::catalogue_download_urls(const QString& baseUrl,
                                                                     QList<UpdateAsset>* assetsOut,
                                                                     bool platformOnly, bool addToken,
                                                                     bool stableFallback, int timeoutMs)
{
    return catalogue_download_urls(QUrl::fromUserInput(baseUrl), assetsOut, platformOnly, addToken,
                                   stableFallback, timeoutMs);
}

std::pair<QList<QUrl>, bool> DownloadBinary::catalogue_download_urls(const QUrl& baseUrl,
                                                                     QList<UpdateAsset>* assetsOut,
                                                                     bool platformOnly, bool addToken,
                                                                     bool stableFallback, int timeoutMs)
{
    // Zero or negative timeouts fall back to the default.
    const int timeout = timeoutMs > 0 ? timeoutMs : kDefaultCatalogueTimeoutMs;
    // A build with a positive stamp asks the TESTING stage first; STABLE is tried only after
    // TESTING fails and when stableFallback is set.
    const QString first_stage =
        current_build_stamp > 0 ? QStringLiteral("TESTING") : QStringLiteral("STABLE");
    const QString app_id = application_directory(application_name());
    const QString track = track_of_version(current_version);
    QList<UpdateAsset> assets;
    QStringList links;
    QList<QUrl> entry_urls;
    QString token;
    bool ok = catalogue_query(first_stage, app_id, track, baseUrl, timeout, platformOnly, &assets, &links,
                              &entry_urls, &token);
    if (!ok && first_stage == QLatin1String("TESTING") && stableFallback)
        ok = catalogue_query(QStringLiteral("STABLE"), app_id, track, baseUrl, timeout, platformOnly, &assets,
                             &links, &entry_urls, &token);
    if (!ok)
        return {{}, false};

    // Keeps only scheme, host and port, so relative download links resolve against the site root.
    QUrl root = baseUrl;
    root.setPath(QString());
    root.setQuery(QString());
    root.setFragment(QString());
    QList<QUrl> result;
    QList<UpdateAsset> kept;
    QSet<QString> seen;
    for (int i = 0; i < assets.size(); ++i) {
        // The download link is preferred; the entry's own URL is used when there is no link or it
        // does not resolve.
        QUrl candidate = links.at(i).isEmpty() ? QUrl() : root.resolved(QUrl(links.at(i)));
        if (!candidate.isValid())
            candidate = entry_urls.at(i);
        if (!candidate.isValid() || candidate.scheme().isEmpty())
            continue;
        if (addToken) {
            QUrlQuery query(candidate);
            // An existing token in the link is kept as it is.
            if (!query.hasQueryItem(QStringLiteral("token"))) {
                query.addQueryItem(QStringLiteral("token"), token);
                candidate.setQuery(query);
            }
        }
        const QString text = candidate.toString(QUrl::FullyEncoded);
        // Duplicates are skipped by their fully encoded text, and `kept` stays parallel to
        // `result`.
        if (seen.contains(text))
            continue;
        seen.insert(text);
        result.append(candidate);
        kept.append(assets.at(i));
    }
    if (assetsOut)
        *assetsOut = kept;
    return {result, !result.isEmpty()};
}

bool DownloadBinary::check_catalogue_update(const QUrl& baseUrl, bool askUser, bool platformOnly,
                                            bool addToken, bool stableFallback)
{
    // Marked checked before the query, so a failed check still counts as done.
    Http_singleton::instance()->set_update_checked(true);
    QList<UpdateAsset> kept;
    const auto [urls, ok] = catalogue_download_urls(baseUrl, &kept, platformOnly, addToken, stableFallback,
                                                    kCatalogueCheckTimeoutMs);
    // The newest release is that of this platform's packages: a newer release made
    // for another platform only is no update here.
    const std::optional<VersionKey> newest = ok ? release_key(kept) : std::nullopt;
    if (!ok || urls.isEmpty() || kept.isEmpty() || !newest) {
        update_log().info(QStringLiteral("no update available (zrapps)"));
        return true;
    }
    // An equal key is no update; only a strictly newer release goes on.
    if (!(*newest > running_key())) {
        update_log().info(QStringLiteral("zrapps :: remote <= current → skip"));
        return true;
    }
    QList<UpdateAsset> of_newest;
    for (const UpdateAsset& asset : kept)
        if (asset_key(asset) == *newest)
            of_newest.append(asset);
    const UpdateAsset chosen = best_asset_for_platform(of_newest, asset_filter);
    // Falls back to the first URL when no kept package matches the chosen one.
    QUrl url = urls.first();
    for (int i = 0; i < kept.size(); ++i) {
        if (same_package(kept.at(i), chosen)) {
            url = urls.at(i);
            break;
        }
    }
    if (!url.isValid()) {
        update_log().warn(QStringLiteral("zrapps returned invalid URL"));
        return true;
    }
    // The published offer now describes this package; catalogue offers carry no channel or
    // changelog.
    offer = chosen;
    offered_version = newest->version;
    channel.clear();
    changelog_url = QUrl();
    // A package without a published digest is never downloaded, because verification needs it.
    if (chosen.sha256.trimmed().isEmpty()) {
        update_log().warn(QStringLiteral("zrapps :: aucune empreinte SHA-256 publiée, paquet refusé"));
        return true;
    }

    if (askUser) {
        QString available = of_newest.first().version_text;
        if (chosen.build_stamp > 0)
            available += QStringLiteral(" (") + tr(" %1").arg(format_build_stamp(chosen.build_stamp)) +
                         QLatin1Char(')');
        QString text =
            tr("Version actuelle : %1\nVersion disponible : %2").arg(current_version_label(), available);
        const QString name = chosen.name.isEmpty() ? chosen.url.fileName() : chosen.name;
        if (!name.isEmpty())
            text += tr("\nFichier : %1").arg(name);
        text += tr("\nTaille : %1").arg(chosen.size > 0 ? format_bytes(chosen.size) : tr("inconnue"));
        if (!chosen.arch.isEmpty())
            text += tr("\nPlateforme : %1").arg(chosen.arch);
        // Declining the prompt leaves without downloading and returns true.
        if (!ZRUserPrompt::instance()->question(dialog_parent, tr("Mise à jour disponible"), text,
                                                tr("Télécharger et installer maintenant ?"),
                                                tr("SHA-256 : %1").arg(chosen.sha256)))
            return true;
    }

    // Every way a download can end stops the wait, including those that say nothing
    // (a digest mismatch, a new check or download that cancels this one).
    bool finished = false;
    // `ended` records any end, so a result signalled during download_and_install itself skips the
    // wait; `finished` becomes true only on success.
    bool ended = false;
    QEventLoop loop;
    auto end_with = [&](bool success) {
        finished = finished || success;
        ended = true;
        loop.quit();
    };
    QList<QMetaObject::Connection> links{
        connect(this, &DownloadBinary::downloadFinished, &loop, [&] { end_with(true); }),
        connect(this, &DownloadBinary::downloadFailed, &loop, [&] { end_with(false); }),
        connect(this, &DownloadBinary::verificationFailed, &loop, [&] { end_with(false); }),
    };
    download_and_install(url, QString(), chosen.sha256, true, true, true);
    // Captured right after the start; with no reply, there is no download to wait for.
    const QPointer<QNetworkReply> download = reply;
    if (!ended && download) {
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            // Ends the wait when the download reply is deleted or replaced by a new check or
            // download.
            if (!download || reply != download)
                loop.quit();
        });
        poll.start(kDownloadPollMs);
        loop.exec();
    }
    // Removed before the locals the lambdas capture go out of scope.
    for (const QMetaObject::Connection& link : links)
        disconnect(link);
    // False only when the download finished.
    return !finished;
}

std::pair<QList<UpdateAsset>, bool> DownloadBinary::online_list()
{
    // Same listing as discovery, but only the STABLE manifest of the chosen track is read.
    const QUrl listing = app_directory_url();
    catalogue_log().info(QStringLiteral("online list :: GET %1").arg(listing.toString()));
    QString error;
    const QByteArray body = fetch_blocking(manager, listing, &error);
    if (body.isEmpty()) {
        catalogue_log().warn(QStringLiteral("online list :: listing vide :: %1").arg(error));
        return {{}, false};
    }
    const QStringList listed = sorted_tracks(parse_track_listing(body));
    const QString track = choose_own_track(listed, track_of_version(current_version));
    if (track.isEmpty()) {
        catalogue_log().warn(QStringLiteral("online list :: aucun track utilisable"));
        return {{}, false};
    }
    const QByteArray manifest =
        fetch_blocking(manager, url_below(listing, track + QStringLiteral("/STABLE/index.json")), &error);
    if (manifest.isEmpty()) {
        catalogue_log().warn(QStringLiteral("online list :: index STABLE vide :: %1").arg(error));
        return {{}, false};
    }
    const QList<UpdateAsset> assets = parse_manifest(manifest);
    if (assets.isEmpty()) {
        catalogue_log().warn(QStringLiteral("online list :: pas d'assets STABLE pour track %1").arg(track));
        return {{}, false};
    }
    // The highest key is taken over every entry in the manifest.
    std::optional<VersionKey> best;
    for (const UpdateAsset& asset : assets)
        if (!best || asset_key(asset) > *best)
            best = asset_key(asset);
    QList<UpdateAsset> result;
    // Only entries of that release with a valid URL are kept, and a CHANGELOG.md entry is excluded
    // by name, ignoring case.
    for (const UpdateAsset& asset : assets)
        if (asset_key(asset) == *best && asset.url.isValid() &&
            asset.name.compare(QLatin1String("CHANGELOG.md"), Qt::CaseInsensitive) != 0)
            result.append(asset);
    if (result.isEmpty()) {
        catalogue_log().warn(QStringLiteral("online list :: aucune URL valide pour la dernière version"));
        return {{}, false};
    }
    catalogue_log().info(QStringLiteral("online list :: %1 asset(s) version %2 (track %3)")
                             .arg(result.size())
                             .arg(result.first().version_text, track));
    return {result, true};
}
