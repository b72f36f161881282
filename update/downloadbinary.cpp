/*
 * Finds and announces an update from the update server's release listing. check_for_updates reads
 * the app directory listing, picks the running build's own track, then reads that track's channel
 * manifests one at a time until one offers a release newer than the running build. This is phase
 * 0. If major upgrades are allowed, an upgrade.json marker may switch to a higher track for a
 * second pass, phase 1. publish then turns the phase results into the published offer and one
 * signal. Every request is tracked in the single `reply` field, so abort_transfer can cancel
 * whichever one is in flight, and handle_once runs each reply's handler once.
 */
#include "downloadbinary.h"

#include "http_singleton.h"
#include "sha256digest.h"
#include "updateprotocol.h"
#include "zrlogger.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTimer>

namespace {
// Built once on first use as a function-local static and shared by all logging in this file.
const ZRLogger& log()
{
    static const ZRLogger logger(QStringLiteral("Auto Update"));
    return logger;
}

// Transfer timeout for the listing and manifest requests and for every plain_request.
constexpr int kCheckTimeoutMs = 15000;
// Shorter bound for the marker probe: any failure there only means the check publishes what phase
// 0 found.
constexpr int kMarkerTimeoutMs = 8000;

} // namespace

// An empty override makes application_name fall back to the site's product name.
DownloadBinary::DownloadBinary(const QString& currentVersion, QWidget* dialogParent, QObject* parent)
    : DownloadBinary(currentVersion, QString(), dialogParent, parent)
{
}

// The version and the build stamp are both parsed from the same text, and built_at comes from
// build_time(). The manager is parented to this object, so it lives and dies with it.
DownloadBinary::DownloadBinary(const QString& currentVersion, const QString& appName, QWidget* dialogParent,
                               QObject* parent)
    : QObject(parent), current_version_text(currentVersion),
      current_version(version_from_text(currentVersion)),
      current_build_stamp(build_stamp_from_text(currentVersion)), built_at(build_time()),
      app_name_override(appName), dialog_parent(dialogParent), manager(new QNetworkAccessManager(this))
{
    // Registration lets these types travel through queued connections and QVariant.
    qRegisterMetaType<QVersionNumber>();
    qRegisterMetaType<QNetworkReply*>();
    qRegisterMetaType<QList<QSslError>>();
}

DownloadBinary::~DownloadBinary()
{
    // Aborting first disconnects the running reply, so no finished handler reaches a
    // half-destroyed object.
    abort_transfer();
    close_progress_dialog();
}

void DownloadBinary::set_current_version_text(const QString& text)
{
    // Keeps the three derived fields in step, because running_key, the channel rules and the
    // labels all read them.
    current_version_text = text;
    current_version = version_from_text(text);
    current_build_stamp = build_stamp_from_text(text);
}

QString DownloadBinary::application_name() const
{
    // Spaces are removed from the name, so "My App" becomes "MyApp".
    QString name =
        app_name_override.isEmpty() ? Http_singleton::instance()->product_name() : app_name_override;
    name.remove(QLatin1Char(' '));
    return name;
}

VersionKey DownloadBinary::running_key() const
{
    // The running build's ordering key, compared against each release key. It pairs the seconds
    // value stamp_seconds derives from the build time and build stamp with the parsed version.
    return VersionKey{stamp_seconds(built_at, current_build_stamp), current_version};
}

QNetworkRequest DownloadBinary::check_request(const QUrl& url, int timeout_ms) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("AutoUpdate/%1").arg(current_version_text));
    // Redirects are followed unless they lead to a less safe scheme, such as https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeout_ms);
    request.setSslConfiguration(Http_singleton::instance()->ssl_configuration());
    return request;
}

// This method is static, so it cannot read current_version_text; the User-Agent uses the
// application version instead, and the timeout is the fixed check timeout.
QNetworkRequest DownloadBinary::plain_request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("AutoUpdate/%1").arg(QCoreApplication::applicationVersion()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kCheckTimeoutMs);
    request.setSslConfiguration(Http_singleton::instance()->ssl_configuration());
    return request;
}

void DownloadBinary::handle_once(QNetworkReply* r, const std::function<void(QNetworkReply*)>& handler)
{
    // The "handled" flag covers both ways the handler is reached: the finished signal, and the
    // direct call below when the reply is already over.
    r->setProperty("handled", false);
    auto run = [this, r, handler] {
        if (r->property("handled").toBool())
            return;
        r->setProperty("handled", true);
        handler(r);
        r->deleteLater();
        // The handler may already have started a new request and stored it in `reply`; only a
        // reply that is still this one is cleared.
        if (reply == r)
            reply = nullptr;
    };
    // Using this object as the context drops the connection if the engine is destroyed first.
    connect(r, &QNetworkReply::finished, this, run);
    // A reply can be over before the request call returns (an error found at once).
    if (r->isFinished())
        run();
}

QUrl DownloadBinary::app_directory_url() const
{
    return url_below(QUrl::fromUserInput(Http_singleton::instance()->apps_base_url()),
                     application_directory(application_name()) + QLatin1Char('/'));
}

void DownloadBinary::reset_check()
{
    // Returns to phase 0 with no findings and an empty channel walk, so nothing from an earlier
    // check leaks into this one.
    own_track.clear();
    channels.clear();
    channel_index = 0;
    include_testing = false;
    include_dev = false;
    channel.clear();
    tracks.clear();
    phase = 0;
    normal_found = false;
    major_found = false;
    normal_offer = Offer();
    major_offer = Offer();
    examined.reset();
    examined_version = QVersionNumber();
    examined_changelog_url = QUrl();
}

void DownloadBinary::check_for_updates()
{
    // The listing URL is kept, because every manifest and marker URL of this check is built below
    // it.
    listing_url = app_directory_url();
    reset_check();
    // This also cancels a running download and discards its partial file.
    abort_transfer();
    emit updateCheckStarted(listing_url);
    QNetworkReply* r = manager->get(check_request(listing_url, kCheckTimeoutMs));
    reply = r;
    // A TLS error ends the check through handleSslErrors instead of the finished handler.
    connect(r, &QNetworkReply::sslErrors, this, &DownloadBinary::handleSslErrors);
    handle_once(r, [this](QNetworkReply* done) { onTrackListFinished(done); });
}

void DownloadBinary::check_manifest(const QUrl& url)
{
    // listing_url and tracks are left untouched here, and channels ends up empty. So
    // try_next_channel fails after this one manifest, and the outcome is final unless an upgrade
    // marker is probed.
    reset_check();
    request_manifest(url);
}

void DownloadBinary::onTrackListFinished(QNetworkReply* r)
{
    if (r->error() != QNetworkReply::NoError) {
        // Dropping the published offer makes has_update false after a failed check.
        drop_offer();
        log().warn(QStringLiteral("échec de la vérification :: ") + r->errorString());
        emit updateCheckFailed(r->errorString());
        return;
    }
    // The own track is chosen among the sorted listed tracks, given the track of the running
    // version.
    tracks = sorted_tracks(parse_track_listing(r->readAll()));
    own_track = choose_own_track(tracks, track_of_version(current_version));
    build_channel_list();
    request_track_manifest();
}

void DownloadBinary::build_channel_list()
{
    const QString config_version = Http_singleton::instance()->version();
    // The site's configured version decides whether testing and dev channels are walked.
    include_testing = testing_allowed(current_build_stamp, config_version);
    include_dev = dev_allowed(current_version_text, config_version);
    channels = channel_list(include_testing, include_dev);
    channel_index = 0;
    // channels.first() requires channel_list to return at least one channel.
    channel = channels.first();
}

void DownloadBinary::request_track_manifest()
{
    // For example, track 2 and channel STABLE give <listing>/2/STABLE/index.json.
    request_manifest(
        url_below(listing_url, own_track + QLatin1Char('/') + channel + QStringLiteral("/index.json")));
}

void DownloadBinary::request_manifest(const QUrl& url)
{
    // Only one check request is in flight at a time; the previous one is aborted without running
    // its handler.
    abort_transfer();
    emit updateCheckStarted(url);
    QNetworkReply* r = manager->get(check_request(url, kCheckTimeoutMs));
    reply = r;
    connect(r, &QNetworkReply::sslErrors, this, &DownloadBinary::handleSslErrors);
    handle_once(r, [this](QNetworkReply* done) { onMetaJsonFinished(done); });
}

bool DownloadBinary::try_next_channel()
{
    // Returns false once the list is exhausted, leaving `channel` at the last channel tried.
    ++channel_index;
    if (channel_index >= channels.size())
        return false;
    channel = channels.at(channel_index);
    request_track_manifest();
    return true;
}

void DownloadBinary::give_up_on_channel(const QString& error)
{
    // An error on one channel first moves on to the next channel.
    if (try_next_channel())
        return;
    // In phase 1, running out of channels is not a check failure: finish_phase(false) publishes,
    // and any phase 0 offer survives.
    if (phase == 1) {
        finish_phase(false);
        return;
    }
    drop_offer();
    log().warn(QStringLiteral("échec de la vérification :: ") + error);
    emit updateCheckFailed(error);
}

void DownloadBinary::onMetaJsonFinished(QNetworkReply* r)
{
    if (r->error() != QNetworkReply::NoError) {
        give_up_on_channel(r->errorString());
        return;
    }
    const QByteArray body = r->readAll();
    // The changelog URL is recorded before the manifest is judged. finish_phase stores it only
    // when the phase succeeds.
    examined_changelog_url = changelog_url_from_manifest(body);
    const QList<UpdateAsset> assets = parse_manifest(body);
    if (assets.isEmpty()) {
        give_up_on_channel(tr("JSON vide ou invalide (aucun asset)."));
        return;
    }
    // Only packages the engine may fetch take part, so the version offered is
    // always that of a package that can be installed here.
    QList<UpdateAsset> fetchable;
    for (const UpdateAsset& asset : assets)
        if (is_followable_url(asset.url))
            fetchable.append(asset);
    // The package is chosen through asset_filter, and the release key comes from the same
    // fetchable list.
    const UpdateAsset chosen = best_asset_for_platform(fetchable, asset_filter);
    const std::optional<VersionKey> release = release_key(fetchable);
    if (!chosen.url.isValid() || !release) {
        give_up_on_channel(tr("Aucun binaire compatible pour cette plateforme."));
        return;
    }
    examined = chosen;
    examined_version = release->version;
    // A newer release ends the phase at this channel. Later channels are read only while earlier
    // ones offer nothing newer.
    if (release_is_newer(*release, running_key(), current_build_stamp, include_testing, channel)) {
        finish_phase(true);
        return;
    }
    if (!try_next_channel())
        finish_phase(false);
}

void DownloadBinary::finish_phase(bool success)
{
    // Snapshot of what this phase examined; it is stored only on success.
    const Offer found{examined, examined_version, channel, examined_changelog_url};
    if (phase == 1) {
        major_found = success;
        if (success)
            major_offer = found;
        publish();
        return;
    }
    // Phase 0 always goes on to the marker probe, whether or not it found an offer.
    normal_found = success;
    if (success)
        normal_offer = found;
    probe_upgrade_marker();
}

void DownloadBinary::probe_upgrade_marker()
{
    // With no permission, no manager, no listing or no tracks, as after check_manifest, the check
    // ends here.
    if (!allow_major_upgrade || !manager || listing_url.isEmpty() || tracks.isEmpty()) {
        publish();
        return;
    }
    const QUrl url = url_below(listing_url, own_track + QStringLiteral("/upgrade.json"));
    log().info(QStringLiteral("sonde marqueur :: GET %1").arg(url.toString()));
    QNetworkRequest request = check_request(url, kMarkerTimeoutMs);
    // The marker bypasses the cache, so a freshly published marker is seen.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* r = manager->get(request);
    reply = r;
    // The track is copied because own_track is replaced when the marker is accepted.
    const QString track = own_track;
    handle_once(r, [this, track](QNetworkReply* done) { onUpgradeMarkerFinished(done, track); });
}

void DownloadBinary::onUpgradeMarkerFinished(QNetworkReply* r, const QString& ownTrack)
{
    QString target;
    if (r->error() == QNetworkReply::NoError)
        target = parse_upgrade_marker(r->readAll(), tracks, ownTrack);
    if (target.isEmpty()) {
        publish();
        return;
    }
    log().info(QStringLiteral("montée majeure autorisée :: %1 -> %2").arg(ownTrack, target));
    phase = 1;
    own_track = target;
    build_channel_list();
    // Clearing `reply` keeps abort_transfer, reached through request_track_manifest, from aborting
    // the marker reply that is still being handled.
    reply = nullptr;
    request_track_manifest();
}

void DownloadBinary::publish()
{
    // A normal offer wins over a major one; the major offer is published only when phase 0 found
    // nothing.
    const Offer* chosen = normal_found ? &normal_offer : (major_found ? &major_offer : nullptr);
    if (!chosen || !chosen->asset) {
        drop_offer();
        log().info(
            QStringLiteral("aucune mise à jour :: version courante %1").arg(current_version.toString()));
        emit noUpdateAvailable(current_version);
        return;
    }
    offer = chosen->asset;
    offered_version = chosen->version;
    channel = chosen->channel;
    changelog_url = chosen->changelog_url;
    log().info(
        QStringLiteral("mise à jour disponible :: %1 :: %2").arg(version_label(), offer->url.toString()));
    // The notes argument is always empty here; release notes come through fetch_changelog.
    emit updateAvailable(current_version, offered_version, QString(), offer->url, offer->sha256);
}

void DownloadBinary::drop_offer()
{
    offer.reset();
    offered_version = QVersionNumber();
    channel.clear();
    changelog_url = QUrl();
}

void DownloadBinary::handleSslErrors(const QList<QSslError>& errors)
{
    if (errors.isEmpty())
        return;
    // Only the first error's text is reported.
    const QString message = tr("Erreur SSL: %1").arg(errors.first().errorString());
    log().warn(message);
    // Read before abort_transfer, which resets save_file.
    const bool downloading = save_file != nullptr;
    // Its finished handler never runs: the reply is let go without a word.
    abort_transfer();
    // A failure is reported as a download failure while downloading, as the end of phase 1 during
    // a major pass, and as a check failure otherwise.
    if (downloading) {
        emit downloadFailed(message);
    } else if (phase == 1) {
        finish_phase(false);
    } else {
        drop_offer();
        emit updateCheckFailed(message);
    }
    close_progress_dialog();
}

void DownloadBinary::abort_transfer()
{
    // `reply` is a QPointer, so a reply that is already deleted reads as null here.
    if (QNetworkReply* running = reply) {
        reply = nullptr;
        // Disconnecting before abort keeps finished and sslErrors handlers from running.
        disconnect(running, nullptr, this, nullptr);
        running->abort();
        running->deleteLater();
    }
    if (save_file) {
        // cancelWriting keeps the target file as it was and drops what was written.
        save_file->cancelWriting();
        save_file.reset();
    }
    hash.reset();
}

bool DownloadBinary::has_update() const
{
    return offer && is_followable_url(offer->url);
}

bool DownloadBinary::has_major_option() const
{
    // True only when both phases succeeded, so the user has two offers to choose between.
    return normal_found && major_found && major_offer.asset && is_followable_url(major_offer.asset->url);
}

QString DownloadBinary::version_label() const
{
    // An empty version means no offer, so the label is empty, e.g. "version 2.1 testing (<stamp>)"
    // otherwise.
    if (offered_version.segmentCount() == 0)
        return {};
    QString label = tr("version %1").arg(offered_version.toString());
    if (!channel.isEmpty())
        label += QLatin1Char(' ') + channel.toLower();
    if (offer && offer->build_stamp > 0)
        label += QStringLiteral(" (") + format_build_stamp(offer->build_stamp) + QLatin1Char(')');
    return label;
}

QString DownloadBinary::current_version_label() const
{
    QString label = current_version.toString();
    if (current_build_stamp > 0) {
        // A positive stamp marks a pre-release build; "-dev." in the version text makes it DEV,
        // otherwise TESTING.
        const bool dev = current_version_text.contains(QLatin1String("-dev."), Qt::CaseInsensitive);
        label += QStringLiteral(" (%1, %2)")
                     .arg(dev ? QStringLiteral("DEV") : QStringLiteral("TESTING"),
                          format_build_stamp(current_build_stamp));
    }
    return label;
}

QString DownloadBinary::remote_version() const
{
    return offered_version.segmentCount() == 0 ? QString() : offered_version.toString();
}

QString DownloadBinary::remote_release_date() const
{
    return offer && offer->build_stamp > 0 ? format_build_stamp(offer->build_stamp) : QString();
}

namespace {
// Falls back to the file name of the package URL when the asset has no name.
QString name_of(const std::optional<UpdateAsset>& asset)
{
    if (!asset)
        return {};
    return asset->name.isEmpty() ? asset->url.fileName() : asset->name;
}
} // namespace

QString DownloadBinary::asset_name() const
{
    return name_of(offer);
}

qint64 DownloadBinary::asset_size() const
{
    return offer ? offer->size : 0;
}

QString DownloadBinary::asset_arch() const
{
    return offer ? offer->arch : QString();
}

QString DownloadBinary::major_version() const
{
    return major_offer.version.segmentCount() == 0 ? QString() : major_offer.version.toString();
}

QString DownloadBinary::major_release_date() const
{
    return major_offer.asset && major_offer.asset->build_stamp > 0
               ? format_build_stamp(major_offer.asset->build_stamp)
               : QString();
}

qint64 DownloadBinary::major_asset_size() const
{
    return major_offer.asset ? major_offer.asset->size : 0;
}

QString DownloadBinary::major_asset_name() const
{
    return name_of(major_offer.asset);
}

void DownloadBinary::fetch_changelog(bool major)
{
    // Chooses the major offer's notes or the published offer's notes.
    const QUrl url = major ? major_offer.changelog_url : changelog_url;
    if (!manager || !url.isValid()) {
        emit changelogReady(QString());
        return;
    }
    if (!is_followable_url(url)) {
        log().warn(QStringLiteral("changelog fetch :: adresse refusée (ni http ni https) :: ") +
                   url.toString());
        emit changelogReady(QString());
        return;
    }
    // This reply is not stored in `reply`, so abort_transfer does not cancel it. changelogReady is
    // emitted with empty text on error.
    QNetworkReply* r = manager->get(plain_request(url));
    connect(r, &QNetworkReply::finished, this, [this, r] {
        QString text;
        if (r->error() != QNetworkReply::NoError)
            log().warn(QStringLiteral("changelog fetch :: ") + r->errorString());
        else
            text = QString::fromUtf8(r->readAll());
        r->deleteLater();
        emit changelogReady(text);
    });
}

QByteArray DownloadBinary::fetch_blocking(QNetworkAccessManager* manager, const QUrl& url, QString* error,
                                          int total_ms)
{
    if (!manager) {
        if (error)
            *error = QStringLiteral("no network manager");
        return {};
    }
    QNetworkReply* r = manager->get(plain_request(url));
    QEventLoop loop;
    // Quitting on finished ends the wait normally; an abort also ends in finished.
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A server that keeps sending a byte now and then never trips the transfer
    // timeout: the whole wait has a bound too.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, r, &QNetworkReply::abort);
    deadline.start(total_ms);
    // A reply that is already over would never emit finished into this loop.
    if (!r->isFinished())
        loop.exec();
    QByteArray body;
    if (r->error() == QNetworkReply::NoError)
        body = r->readAll();
    else if (error)
        *error = r->errorString();
    // deleteLater, because queued events may still refer to the reply.
    r->deleteLater();
    return body;
}
