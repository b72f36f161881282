#pragma once

// The update engine. It reads the update server's release tracks and channel
// manifests, finds a release newer than the running build (or a permitted move to
// a higher major track) and announces it; it then serves the offer to the user
// interface, fetches its release notes, and downloads, verifies and hands the
// package to the desktop. A second way to find a package asks the app catalogue.
// Everything runs on the GUI thread and is driven by network replies.

#include "updateasset.h"

#include <QProgressDialog>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSslError>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSaveFile;
class QWidget;
class Sha256Digest;

class DownloadBinary : public QObject
{
    Q_OBJECT

public:
    DownloadBinary(const QString& currentVersion, QWidget* dialogParent, QObject* parent = nullptr);
    DownloadBinary(const QString& currentVersion, const QString& appName, QWidget* dialogParent,
                   QObject* parent = nullptr);
    ~DownloadBinary() override;

    // Discovery
    void check_for_updates();
    // One manifest read directly, without listing: its outcome is final.
    void check_manifest(const QUrl& url);
    bool has_update() const;
    bool has_major_option() const;
    QString version_label() const;
    QString current_version_label() const;
    QString remote_version() const;
    QString remote_channel() const { return channel; }
    QString remote_release_date() const;
    QString asset_name() const;
    qint64 asset_size() const;
    QString asset_arch() const;
    QString major_version() const;
    QString major_channel() const { return major_offer.channel; }
    QString major_release_date() const;
    qint64 major_asset_size() const;
    QString major_asset_name() const;
    void fetch_changelog(bool major);
    // Blocking GET in a local event loop, ended by the transfer timeout when no data
    // moves and by total_ms in any case. Empty on error, with its text in *error.
    static QByteArray fetch_blocking(QNetworkAccessManager* manager, const QUrl& url, QString* error,
                                     int total_ms = 60000);
    // Stops the running request and a running download, without any signal.
    void abort_transfer();

    // Download, verification and hand-over
    bool installLastAssetDetached(bool quitAfterInstall);
    bool installMajorAssetDetached(bool quitAfterInstall);
    void download_and_install(const QUrl& url, const QString& targetName, const QString& expectedSha256,
                              bool quitAfterInstall, bool showProgress, bool askLocation);
    void show_progress_dialog(const QString& title, const QString& fileName);
    void update_progress_dialog(qint64 received, qint64 total);
    void close_progress_dialog();
    QProgressDialog* progress_dialog_widget() const { return progress_dialog; }
    // Where a package is proposed: the user's download folder, or the home folder
    // when there is none.
    static QString download_directory();

    // App catalogue
    std::pair<QList<QUrl>, bool> catalogue_download_urls(const QUrl& baseUrl, QList<UpdateAsset>* assetsOut,
                                                         bool platformOnly, bool addToken,
                                                         bool stableFallback, int timeoutMs);
    std::pair<QList<QUrl>, bool> catalogue_download_urls(const QString& baseUrl,
                                                         QList<UpdateAsset>* assetsOut, bool platformOnly,
                                                         bool addToken, bool stableFallback, int timeoutMs);
    // False only when a download was started and finished; the application then
    // quits shortly after the hand-over.
    bool check_catalogue_update(const QUrl& baseUrl, bool askUser, bool platformOnly, bool addToken,
                                bool stableFallback);
    std::pair<QList<UpdateAsset>, bool> online_list();
    static QString mask_token(const QString& text);
    // A catalogue POST is bounded in all to this many times its transfer timeout.
    static constexpr int kCatalogueWaitFactor = 3;

    // Settings
    void set_allow_major_upgrade(bool allow) { allow_major_upgrade = allow; }
    void set_quit_after_install(bool quit) { quit_after_install = quit; }
    void set_parent_widget(QWidget* parent) { dialog_parent = parent; }
    void set_app_name_override(const QString& name) { app_name_override = name; }
    void set_asset_filter(const QRegularExpression& filter) { asset_filter = filter; }
    void set_current_version_text(const QString& text);
    bool quits_after_install() const { return quit_after_install; }
    bool allows_major_upgrade() const { return allow_major_upgrade; }

signals:
    void updateCheckStarted(QUrl url);
    void updateAvailable(QVersionNumber current, QVersionNumber remote, QString notes, QUrl packageUrl,
                         QString sha256);
    void noUpdateAvailable(QVersionNumber current);
    void updateCheckFailed(QString error);
    void downloadStarted(QUrl url, QString targetPath);
    void downloadProgress(qint64 received, qint64 total);
    void downloadFinished(QString path);
    void downloadFailed(QString error);
    void changelogReady(QString markdown);
    void verificationFailed(QString expected, QString actual);
    void installerLaunched(QString path);
    void installerLaunchFailed(QString error);

private slots:
    void onTrackListFinished(QNetworkReply* r);
    void onMetaJsonFinished(QNetworkReply* r);
    void onUpgradeMarkerFinished(QNetworkReply* r, const QString& ownTrack);
    void onDownloadReadyRead();
    void onDownloadFinished();
    void handleSslErrors(const QList<QSslError>& errors);

private:
    struct Offer
    {
        std::optional<UpdateAsset> asset;
        QVersionNumber version;
        QString channel;
        QUrl changelog_url;
    };

    QString application_name() const;
    QNetworkRequest check_request(const QUrl& url, int timeout_ms) const;
    static QNetworkRequest plain_request(const QUrl& url);
    // Runs the handler exactly once for the reply, then lets the reply go.
    void handle_once(QNetworkReply* r, const std::function<void(QNetworkReply*)>& handler);
    // The application's directory on the update server.
    QUrl app_directory_url() const;
    void reset_check();
    void request_manifest(const QUrl& url);
    void request_track_manifest();
    bool try_next_channel();
    void give_up_on_channel(const QString& error);
    void finish_phase(bool success);
    void probe_upgrade_marker();
    void build_channel_list();
    void publish();
    void drop_offer();
    // Hashes and writes everything the running download reply holds.
    void drain_download();
    bool catalogue_query(const QString& stage, const QString& app_id, const QString& track, const QUrl& base,
                         int timeout_ms, bool platform_only, QList<UpdateAsset>* assets, QStringList* links,
                         QList<QUrl>* urls, QString* token);
    VersionKey running_key() const;

    QString current_version_text;
    QVersionNumber current_version;
    qint64 current_build_stamp = -1;
    QDateTime built_at;
    QString app_name_override;
    QWidget* dialog_parent = nullptr;
    QNetworkAccessManager* manager = nullptr;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QSaveFile> save_file;
    std::unique_ptr<Sha256Digest> hash;
    QByteArray chunk_buffer; // reused for every arrival of a download
    QUrl listing_url;
    QUrl download_url;
    QString expected_sha256;
    QString target_path;
    QRegularExpression asset_filter;
    // What the last check published; during a check the package examined is kept
    // apart, so that a check that ends without an offer leaves none behind.
    std::optional<UpdateAsset> offer;
    QVersionNumber offered_version;
    QString channel;
    QUrl changelog_url;
    std::optional<UpdateAsset> examined;
    QVersionNumber examined_version;
    QUrl examined_changelog_url;
    QString own_track;
    QStringList channels;
    int channel_index = 0;
    bool include_testing = false;
    bool include_dev = false;
    QStringList tracks;
    int phase = 0;
    bool normal_found = false;
    bool major_found = false;
    Offer normal_offer;
    Offer major_offer;
    QPointer<QProgressDialog> progress_dialog;
    qint64 last_progress_bytes = 0;
    qint64 last_progress_time = 0;
    bool quit_after_install = true;
    bool allow_major_upgrade = false;
};
