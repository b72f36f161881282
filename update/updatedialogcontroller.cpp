/*
 * Connects the update engine's download signals to a four-state machine (available, downloading,
 * success, failed) that the QML view reads through properties. The constructor copies the offer
 * once; from then on only the progress counters, the error text, the changelog and the state
 * change. User actions go back to the engine through acceptUpdate, selectMajorOption and
 * cancelDownload. After a successful hand-over the controller asks to quit.
 */
#include "updatedialogcontroller.h"

#include "downloadbinary.h"

#include <QTimer>

// With a null engine nothing is copied or connected: every property keeps its default and the
// invokable methods do nothing.
UpdateDialogController::UpdateDialogController(DownloadBinary* engine, QObject* parent)
    : QObject(parent), m_engine(engine)
{
    if (!engine)
        return;
    m_currentVersion = engine->current_version_label();
    m_remoteVersion = engine->remote_version();
    m_remoteChannel = engine->remote_channel();
    m_remoteReleaseDate = engine->remote_release_date();
    m_assetName = engine->asset_name();
    m_assetSize = engine->asset_size();
    m_downloadTotal = m_assetSize;
    m_hasMajorOption = engine->has_major_option();
    m_majorVersion = engine->major_version();
    m_majorChannel = engine->major_channel();
    m_majorReleaseDate = engine->major_release_date();
    m_majorAssetSize = engine->major_asset_size();
    m_expectedSize = m_assetSize;

    // Counters are reset here, so a retry after a failure does not start with the previous
    // transfer's numbers.
    connect(engine, &DownloadBinary::downloadStarted, this, [this] {
        m_downloadReceived = 0;
        m_downloadTotal = m_expectedSize;
        emit downloadProgressChanged();
        set_state(Downloading);
    });
    connect(engine, &DownloadBinary::downloadProgress, this, [this](qint64 received, qint64 total) {
        m_downloadReceived = received;
        // A total below 1 (the server sent no length) falls back to the size of the package being
        // fetched; for example, 0 with m_expectedSize 52428800 reports 52428800.
        m_downloadTotal = total >= 1 ? total : m_expectedSize;
        emit downloadProgressChanged();
    });
    connect(engine, &DownloadBinary::verificationFailed, this, [this] {
        m_errorMessage = tr("Échec de la vérification d'intégrité (SHA-256).");
        set_state(Failed);
    });
    // A failure before the download started (save dialog cancelled) or after the
    // user cancelled is no news for the dialog.
    connect(engine, &DownloadBinary::downloadFailed, this, [this](const QString& error) {
        if (m_state != Downloading)
            return;
        m_errorMessage = error;
        set_state(Failed);
    });
    // The success state is shown for 1500 ms before quitRequested, which the dialog turns into
    // accept and application quit.
    connect(engine, &DownloadBinary::installerLaunched, this, [this] {
        set_state(Success);
        QTimer::singleShot(1500, this, [this] { emit quitRequested(); });
    });
    connect(engine, &DownloadBinary::installerLaunchFailed, this, [this](const QString& error) {
        m_errorMessage = error;
        set_state(Failed);
    });
    connect(engine, &DownloadBinary::changelogReady, this, [this](const QString& markdown) {
        m_changelogContent = markdown;
        emit changelogChanged();
    });
}

QString UpdateDialogController::state() const
{
    switch (m_state) {
    case Downloading:
        return QStringLiteral("downloading");
    case Success:
        return QStringLiteral("success");
    case Failed:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("available");
    }
}

// Repeating the current state emits nothing, so the view's bindings are not re-evaluated for
// nothing.
void UpdateDialogController::set_state(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

// The changelog is requested once per controller; the flag is set before the call, so a re-entrant
// call returns at once.
void UpdateDialogController::startChangelogFetch()
{
    if (m_changelogRequested || !m_engine)
        return;
    m_changelogRequested = true;
    m_engine->fetch_changelog(false);
}

// Ignored while downloading. m_expectedSize is set before the install call, because
// downloadStarted, which copies it into m_downloadTotal, can only come later.
void UpdateDialogController::acceptUpdate(bool major)
{
    if (!m_engine || m_state == Downloading)
        return;
    bool started = false;
    // The major choice is honoured only if the engine still offers one; otherwise the last asset
    // is fetched.
    if (major && m_engine->has_major_option()) {
        m_expectedSize = m_majorAssetSize;
        started = m_engine->installMajorAssetDetached(false);
    } else {
        m_expectedSize = m_assetSize;
        started = m_engine->installLastAssetDetached(false);
    }
    // false means the engine refused before starting (no valid asset or no published digest); a
    // later refusal arrives through downloadFailed instead.
    if (!started) {
        m_errorMessage = tr("Aucun fichier d'installation valide.");
        set_state(Failed);
    }
}

// Only the changelog is switched; which package gets fetched is decided by the argument to
// acceptUpdate.
void UpdateDialogController::selectMajorOption(bool major)
{
    if (m_engine)
        m_engine->fetch_changelog(major);
}

// Whatever the engine reports while abort_transfer runs, the state ends at Available with no error
// message.
void UpdateDialogController::cancelDownload()
{
    if (m_engine)
        m_engine->abort_transfer();
    m_errorMessage.clear();
    set_state(Available);
}
