/*
 * Offer values are copied from the engine when the controller is built and exposed as CONSTANT
 * properties, so later changes in the engine do not reach the view. The changelog, the state with
 * its error message and the progress pair each have their own notify signal. Invokable methods
 * carry the user's choices back to the engine. closeRequested and quitRequested leave closing and
 * quitting to the owner.
 */
#pragma once

// What the update dialog's view binds to ("updateController"): a snapshot of the
// offer taken when the dialog opens, the download's state and progress relayed from
// the update engine, and the user's choices passed back to it.

#include <QObject>
#include <QPointer>
#include <QString>

class DownloadBinary;

class UpdateDialogController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString remoteVersion READ remoteVersion CONSTANT)
    Q_PROPERTY(QString remoteChannel READ remoteChannel CONSTANT)
    Q_PROPERTY(QString remoteReleaseDate READ remoteReleaseDate CONSTANT)
    Q_PROPERTY(QString assetName READ assetName CONSTANT)
    Q_PROPERTY(qlonglong assetSize READ assetSize CONSTANT)
    Q_PROPERTY(QString changelogContent READ changelogContent NOTIFY changelogChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(qlonglong downloadReceived READ downloadReceived NOTIFY downloadProgressChanged)
    Q_PROPERTY(qlonglong downloadTotal READ downloadTotal NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool hasMajorOption READ hasMajorOption CONSTANT)
    Q_PROPERTY(QString majorVersion READ majorVersion CONSTANT)
    Q_PROPERTY(QString majorChannel READ majorChannel CONSTANT)
    Q_PROPERTY(QString majorReleaseDate READ majorReleaseDate CONSTANT)
    Q_PROPERTY(qlonglong majorAssetSize READ majorAssetSize CONSTANT)

public:
    // The view receives these states as the lower-case strings that state() returns; any value
    // without a case of its own reads as "available".
    enum State
    {
        Available = 0,
        Downloading = 1,
        Success = 2,
        Failed = 3
    };
    Q_ENUM(State)

    UpdateDialogController(DownloadBinary* engine, QObject* parent = nullptr);

    QString currentVersion() const { return m_currentVersion; }
    QString remoteVersion() const { return m_remoteVersion; }
    QString remoteChannel() const { return m_remoteChannel; }
    QString remoteReleaseDate() const { return m_remoteReleaseDate; }
    QString assetName() const { return m_assetName; }
    qlonglong assetSize() const { return m_assetSize; }
    QString changelogContent() const { return m_changelogContent; }
    QString state() const;
    qlonglong downloadReceived() const { return m_downloadReceived; }
    qlonglong downloadTotal() const { return m_downloadTotal; }
    QString errorMessage() const { return m_errorMessage; }
    bool hasMajorOption() const { return m_hasMajorOption; }
    QString majorVersion() const { return m_majorVersion; }
    QString majorChannel() const { return m_majorChannel; }
    QString majorReleaseDate() const { return m_majorReleaseDate; }
    qlonglong majorAssetSize() const { return m_majorAssetSize; }

    Q_INVOKABLE void startChangelogFetch();
    Q_INVOKABLE void acceptUpdate(bool major);
    // Lets QML call acceptUpdate() with no argument, which fetches the last asset and not the
    // major one.
    Q_INVOKABLE void acceptUpdate() { acceptUpdate(false); }
    Q_INVOKABLE void selectMajorOption(bool major);
    Q_INVOKABLE void cancelDownload();
    // Requests a quit without going through the success state or its 1500 ms delay.
    Q_INVOKABLE void quitApplication() { emit quitRequested(); }
    // The owner's reject() still refuses this while downloading or after success.
    Q_INVOKABLE void decline() { emit closeRequested(); }

signals:
    void stateChanged();
    void changelogChanged();
    void downloadProgressChanged();
    void closeRequested();
    void quitRequested();

private:
    void set_state(State state);

    // Turns null if the engine is destroyed first; every method that calls the engine checks it.
    QPointer<DownloadBinary> m_engine;
    QString m_currentVersion;
    QString m_remoteVersion;
    QString m_remoteChannel;
    QString m_remoteReleaseDate;
    QString m_assetName;
    qint64 m_assetSize = 0;
    bool m_hasMajorOption = false;
    QString m_majorVersion;
    QString m_majorChannel;
    QString m_majorReleaseDate;
    qint64 m_majorAssetSize = 0;
    qint64 m_expectedSize = 0; // size of the package being fetched; the total while the server gives none
    QString m_changelogContent;
    // Also backs errorMessage, which notifies on stateChanged, so the message must be set before
    // set_state, as every failing path does.
    State m_state = Available;
    qint64 m_downloadReceived = 0;
    // Starts at the main asset's size, so the view has a total before any progress arrives.
    qint64 m_downloadTotal = 0;
    QString m_errorMessage;
    // Guards startChangelogFetch only; selectMajorOption fetches again on every call.
    bool m_changelogRequested = false;
};
