/*
 * Runs HTTP jobs with libcurl one at a time on the worker's own thread, while other threads may
 * add jobs or ask for a cancel under the mutex. enqueueJob either starts a job by scheduling
 * processActive or, while busy is set, keeps it: appended to the queue under QueueAll, or
 * replacing the one pending job under LatestWins. processActive runs perform, emits jobFinished or
 * jobError, then starts the next kept job or clears busy. perform drives the easy handle through
 * the multi handle, and its callbacks fill a TransferState with the capped body and the last
 * status line.
 */
#include "ptzjobworker.h"

#include "zrlogger.h"

#include <QMutexLocker>
#include <QTimer>

#include <curl/curl.h>

#include <memory>

namespace {

const ZRLogger& log()
{
    static const ZRLogger l(QStringLiteral("PTZ JOB WORKER"));
    return l;
}

// The cancel line has always carried two blanks before its separator.
const ZRLogger& cancelLog()
{
    static const ZRLogger l(QStringLiteral("PTZ JOB WORKER "));
    return l;
}

// Lives on perform's stack. The callbacks reach it through the WRITEDATA, HEADERDATA and
// XFERINFODATA pointers, which are valid only while the transfer loop runs.
struct TransferState
{
    PtzJobWorker* worker = nullptr;
    QByteArray body;
    QByteArray statusLine;
    bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<TransferState*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never exceeds kMaxReplyBytes; tooLarge lets perform
    // tell this write error from others.
    if (state->body.size() + qint64(n) > PtzJobWorker::kMaxReplyBytes) {
        state->tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    state->body.append(data, qsizetype(n));
    return n;
}

size_t readHeader(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<TransferState*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    // With authentication libcurl sees several responses; the last status line wins.
    if (line.startsWith("HTTP/"))
        state->statusLine = line;
    return size * count;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* state = static_cast<TransferState*>(user);
    if (!state || !state->worker)
        return 0;
    // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which catches a cancel
    // inside curl_multi_perform between the loop's own checks.
    return state->worker->cancelled() ? 1 : 0;
}

// "HTTP/1.1 401 Unauthorized" -> "Unauthorized"
QString reasonPhrase(const QByteArray& statusLine)
{
    // "HTTP/1.1 403 Access Denied" splits into four parts, and skipping 8 + 3 + 2 characters keeps
    // "Access Denied" whole. A line with fewer than three parts, such as "HTTP/2 200", gives an
    // empty phrase.
    const QList<QByteArray> parts = statusLine.split(' ');
    if (parts.size() < 3)
        return QString();
    return QString::fromLatin1(statusLine.mid(parts[0].size() + parts[1].size() + 2)).trimmed();
}

struct SlistFree
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

PtzJobWorker::PtzJobWorker(QObject* parent) : QObject(parent)
{
    curl_global_init(CURL_GLOBAL_ALL);
    // The multi handle exists from the start so that requestCancel can wake a
    // transfer from another thread without racing its creation.
    multiHandle = curl_multi_init();
}

PtzJobWorker::~PtzJobWorker()
{
    if (curlHandle)
        curl_easy_cleanup(static_cast<CURL*>(curlHandle));
    if (multiHandle)
        curl_multi_cleanup(static_cast<CURLM*>(multiHandle));
    curl_global_cleanup();
}

void PtzJobWorker::setQueuePolicy(QueuePolicy value)
{
    QMutexLocker lock(&mutex);
    policy = value;
}

PtzJobWorker::QueuePolicy PtzJobWorker::queuePolicy() const
{
    QMutexLocker lock(&mutex);
    return policy;
}

void PtzJobWorker::setCaFile(const QString& path)
{
    QMutexLocker lock(&mutex);
    caFile = path;
}

void PtzJobWorker::setTimeoutMs(int ms)
{
    QMutexLocker lock(&mutex);
    timeoutMs = ms;
}

bool PtzJobWorker::cancelled() const
{
    QMutexLocker lock(&mutex);
    return cancelRequested;
}

void PtzJobWorker::enqueueJob(int typeInt, QString url, QByteArray data, QString username, QString password,
                              QString command, QString contentType, PtzHeaders headers)
{
    // Example under LatestWins: while A runs, B and then C arrive; C replaces B and runs after A,
    // and B never runs. Under QueueAll, both run, B first.
    PtzJob job{typeInt, url, data, username, password, command, contentType, headers};
    QMutexLocker lock(&mutex);
    if (busy) {
        if (policy == QueueAll) {
            queue.append(job);
            if (debug)
                log().debug(QStringLiteral("enqueueJob: busy → queued, size=%1").arg(queue.size()));
        } else {
            pending = job;
            if (debug)
                log().debug(QStringLiteral("enqueueJob: busy → pending replaced"));
        }
        return;
    }
    busy = true;
    active = job;
    // The lock is released before scheduling. The single shot runs processActive on the worker's
    // own thread, not the caller's.
    lock.unlock();
    QTimer::singleShot(0, this, &PtzJobWorker::processActive);
}

void PtzJobWorker::requestCancel()
{
    if (debug)
        cancelLog().info(QStringLiteral("request cancel"));
    QMutexLocker lock(&mutex);
    // curl_multi_wakeup ends the loop's curl_multi_poll wait at once instead of up to 1000 ms
    // later, and the loop then sees the flag.
    cancelRequested = true;
    if (multiHandle)
        curl_multi_wakeup(static_cast<CURLM*>(multiHandle));
}

void PtzJobWorker::processActive()
{
    PtzJob job;
    {
        QMutexLocker lock(&mutex);
        // A copy is taken so that perform runs without the lock, which leaves enqueueJob and
        // requestCancel free during a long transfer.
        job = active;
    }
    const PtzJobResult result = perform(job);
    // The signals are emitted with the mutex released, so a slot may call enqueueJob.
    if (result.ok)
        emit jobFinished(job.command, result.response);
    else
        emit jobError(job.command, result.error);

    QMutexLocker lock(&mutex);
    // Cleared after each job, so a cancel made during this job does not stop the next one.
    cancelRequested = false;
    // The next job is scheduled through the event loop rather than run here, so the stack does not
    // grow with the queue.
    if (policy == QueueAll && !queue.isEmpty()) {
        active = queue.takeFirst();
        if (debug)
            log().debug(QStringLiteral("processActive: dequeue next, remaining=%1").arg(queue.size()));
        QTimer::singleShot(0, this, &PtzJobWorker::processActive);
    } else if (policy == LatestWins && pending) {
        active = *pending;
        pending.reset();
        if (debug)
            log().debug(QStringLiteral("processActive: pending → active (LatestWins)"));
        QTimer::singleShot(0, this, &PtzJobWorker::processActive);
    } else {
        busy = false;
        active = PtzJob();
    }
}

PtzJobResult PtzJobWorker::perform(const PtzJob& job)
{
    PtzJobResult result;
    if (!curlHandle)
        curlHandle = curl_easy_init();
    else
        curl_easy_reset(static_cast<CURL*>(curlHandle)); // connections stay for reuse
    CURL* curl = static_cast<CURL*>(curlHandle);
    CURLM* multi = static_cast<CURLM*>(multiHandle);
    if (!curl || !multi) {
        result.error = QStringLiteral("Échec d'initialisation de libcurl");
        return result;
    }
    if (debug)
        log().info(QStringLiteral("perform :: ") + job.url);

    const QByteArray url = job.url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());

    // Certificates are always checked: a camera with its own certificate gets its
    // authority through the per-camera CA file instead of an unchecked connection.
    QByteArray ca;
    long timeout = 0;
    {
        QMutexLocker lock(&mutex);
        ca = caFile.toUtf8();
        timeout = timeoutMs;
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    // libcurl keeps the loaded CA store for 604800 seconds, seven days, before reading it again.
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 604800L);

    const QByteArray user = job.username.toUtf8();
    const QByteArray password = job.password.toUtf8();
    const bool plainHttp = job.url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
    if (!job.username.isEmpty()) {
        // With several methods allowed libcurl first asks the camera what it offers and
        // then picks the strongest, so Digest wins whenever the camera has it; Basic is
        // kept for the cameras that know nothing else.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // Connecting may take at most 2000 ms, and the whole transfer at most timeoutMs; libcurl
    // treats 0 as no limit.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    TransferState state;
    state.worker = this;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);

    std::unique_ptr<curl_slist, SlistFree> headerList;
    // typeInt 1 sends the body with the PUT verb and 2 as a POST. The default type is XML for 1
    // and JSON for 2.
    if (job.typeInt == 1 || job.typeInt == 2) {
        if (job.typeInt == 1)
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The size is set before COPYPOSTFIELDS, so libcurl copies exactly that many bytes, NUL
        // bytes included, instead of measuring a C string.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(job.data.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, job.data.constData());
        QString type = job.contentType;
        if (type.isEmpty())
            type = job.typeInt == 2 ? QStringLiteral("application/json") : QStringLiteral("application/xml");
        curl_slist* list = nullptr;
        list = curl_slist_append(list, (QStringLiteral("Content-Type: ") + type).toUtf8().constData());
        for (const auto& h : job.headers)
            list = curl_slist_append(list, (h.first + QStringLiteral(": ") + h.second).toUtf8().constData());
        // libcurl would otherwise ask larger bodies to wait for "100 Continue", which
        // cameras often never send, costing a second per request.
        list = curl_slist_append(list, "Expect:");
        headerList.reset(list);
        if (list)
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    } else if (job.typeInt == 0) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    // The multi interface lets requestCancel wake the transfer at once instead of at
    // libcurl's next progress report, which can be a second away on a stalled camera.
    CURLcode code = CURLE_OK;
    curl_multi_add_handle(multi, curl);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        // Once nothing runs, the DONE message for this handle holds the transfer's own result.
        // Every queued message is read, so none is left behind for the next job.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl)
                    code = msg->data.result;
            }
            break;
        }
        // Checked after every perform round, so a cancel ends the transfer at most one poll later.
        if (cancelled()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, curl);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    long offered = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTPAUTH_AVAIL, &offered);
    const long stronger = CURLAUTH_DIGEST | CURLAUTH_DIGEST_IE | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;
    // Warned once per worker, and only when the camera offers Basic and none of Digest, NTLM or
    // Negotiate.
    if (plainHttp && !job.username.isEmpty() && (offered & CURLAUTH_BASIC) && !(offered & stronger) &&
        !basicOverHttpLogged) {
        basicOverHttpLogged = true;
        log().warn(QStringLiteral("camera offers only Basic authentication over plain http: "
                                  "the password travels unencrypted"));
    }

    if (code == CURLE_OK && status >= 400) {
        // An error page is not a performed command: the status decides, whatever the body.
        // The body follows on the next lines: a SOAP device tells why in a fault there.
        const QString reason = reasonPhrase(state.statusLine);
        // Example: "HTTP/1.1 401 Unauthorized" with body "<f/>" gives "HTTP 401 Unauthorized", a
        // line break, then "<f/>".
        result.error = QStringLiteral("HTTP %1").arg(status) +
                       (reason.isEmpty() ? QString() : QLatin1Char(' ') + reason);
        if (!state.body.isEmpty())
            result.error += QLatin1Char('\n') + QString::fromUtf8(state.body);
    } else if (code == CURLE_OK) {
        result.ok = true;
        result.response = QString::fromUtf8(state.body);
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = QStringLiteral("Request cancelled");
    } else if (state.tooLarge) {
        // writeBody's refusal surfaces as a write error, recognised here by the flag.
        result.error = QStringLiteral("Reply too large");
    } else {
        result.error = QString::fromLatin1(curl_easy_strerror(code));
    }
    return result;
}
