#pragma once

// Performs one PTZ driver's HTTP requests with libcurl, one at a time, on a thread of
// its own, so that a slow or unreachable camera never blocks the thread that shows
// the video. Jobs arrive by queued calls; while one runs, newer ones either replace
// the waiting one (LatestWins) or queue up (QueueAll).

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <optional>

// Extra request header lines, each pair sent as "name: value".
using PtzHeaders = QList<QPair<QString, QString>>;

struct PtzJob
{
    int typeInt = 0; // 0 GET, 1 PUT, 2 POST; anything else is libcurl's default GET
    QString url;
    QByteArray data;
    QString username;
    QString password;
    QString command;
    QString contentType;
    PtzHeaders headers;
};

struct PtzJobResult
{
    bool ok = false;
    QString response;
    QString error;
};

class PtzJobWorker : public QObject
{
    Q_OBJECT

public:
    enum QueuePolicy
    {
        LatestWins = 0,
        QueueAll = 1
    };
    Q_ENUM(QueuePolicy)

    // A reply body larger than this ends the transfer as a failure: a camera or
    // something posing as one must not be able to fill our memory.
    static constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

    explicit PtzJobWorker(QObject* parent = nullptr);
    ~PtzJobWorker() override;

    void setDebug(bool on) { debug = on; }
    // Both taken under the worker's mutex, so they may be called from any thread.
    void setQueuePolicy(QueuePolicy value);
    QueuePolicy queuePolicy() const;
    // PEM file of the authority that signed a camera's own certificate; empty means
    // the system's authorities.
    void setCaFile(const QString& path);
    // Longest time a request may take, connection included (8 s unless set).
    void setTimeoutMs(int ms);

public slots:
    void enqueueJob(int typeInt, QString url, QByteArray data, QString username, QString password,
                    QString command, QString contentType, PtzHeaders headers);
    // Called directly from the driver's thread: the running transfer stops at once.
    void requestCancel();

public:
    bool cancelled() const;

signals:
    void jobFinished(QString command, QString response);
    // For an HTTP error status the message is "HTTP <code> <reason>", followed by the
    // reply body on the next lines when there is one.
    void jobError(QString command, QString errorMessage);

private slots:
    void processActive();

private:
    PtzJobResult perform(const PtzJob& job);

    // Guards busy, cancelRequested, active, pending, queue, policy, caFile and timeoutMs.
    mutable QMutex mutex;
    bool busy = false;
    bool cancelRequested = false;
    PtzJob active;
    std::optional<PtzJob> pending;
    QList<PtzJob> queue;
    QueuePolicy policy = LatestWins;
    QString caFile;
    int timeoutMs = 8000;

    bool debug = false;
    bool basicOverHttpLogged = false;
    // Worker thread only, except multiHandle's wake-up, which libcurl allows from any thread.
    void* curlHandle = nullptr;
    void* multiHandle = nullptr;
};
