/*
 * Measures download speed by fetching a fixed file below the set URL with libcurl on a Qt pool
 * thread. run starts fetch through QtConcurrent, and the watcher calls on_finished on this
 * object's thread, which prints an error or writes a result line through the owner, then emits
 * finished. A shared atomic flag lets the destructor stop a transfer still running.
 */
#include "testbandwidth.h"

#include "analysetools.h"
#include "curlglobal.h"
#include "http_singleton.h"
#include "zrlog.h"
#include "zrlogger.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace {

// Per-transfer state given to both curl callbacks as their user pointer; it lives on fetch's stack
// for the length of curl_easy_perform.
struct Transfer
{
    qint64 received = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Counts and drops the body: returning size * count tells curl that every byte was taken, so the
// transfer goes on.
size_t discard(char*, size_t size, size_t count, void* user)
{
    static_cast<Transfer*>(user)->received += qint64(size * count);
    return size * count;
}

// Progress callback; a non-zero return makes curl abort the transfer with an error, which is how
// the cancel flag stops it.
int keep_going(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

// The authorities that every request of the program trusts, as one PEM text.
QByteArray trusted_authorities_pem()
{
    QByteArray pem;
    for (const QSslCertificate& certificate :
         Http_singleton::instance()->ssl_configuration().caCertificates())
        pem += certificate.toPem();
    return pem;
}

// Runs on a pool thread with copies of everything it reads.
TestBandwidth::Result fetch(const QByteArray& url, const QByteArray& authorities, int timeout_ms,
                            std::shared_ptr<std::atomic<bool>> cancel)
{
    curl_global_init_once();
    TestBandwidth::Result result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.error = QStringLiteral("no transfer handle");
        return result;
    }
    Transfer transfer{0, std::move(cancel)};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, long(timeout_ms));
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    // Progress callbacks run only with this set to 0; without it, keep_going and the cancel flag
    // would never be consulted.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, keep_going);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
    // The server's certificate stays checked, against the authorities the rest of the
    // program trusts: a speed test is no reason to trust anyone.
    if (!authorities.isEmpty()) {
        // CURL_BLOB_COPY makes curl copy the PEM, so the blob and its const_cast pointer need only
        // last through this setopt call.
        curl_blob blob{const_cast<char*>(authorities.constData()), size_t(authorities.size()),
                       CURL_BLOB_COPY};
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &blob);
    }
#if LIBCURL_VERSION_NUM >= 0x075700
    // Keeps the parsed authority store for 604800 seconds, one week, where the libcurl built
    // against has the option.
    if (url.contains("https"))
        curl_easy_setopt(curl.get(), CURLOPT_CA_CACHE_TIMEOUT, 604800L);
#endif
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
        // Prefers curl's detailed message from the error buffer, and falls back on the generic
        // text for the code when the buffer was left empty.
        result.error = QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
        return result;
    }
    result.ok = true;
    curl_off_t value = 0;
    if (curl_easy_getinfo(curl.get(), CURLINFO_SIZE_DOWNLOAD_T, &value) == CURLE_OK)
        result.bytes = value;
    if (curl_easy_getinfo(curl.get(), CURLINFO_TOTAL_TIME_T, &value) == CURLE_OK)
        result.microseconds = value;
    if (curl_easy_getinfo(curl.get(), CURLINFO_SPEED_DOWNLOAD_T, &value) == CURLE_OK)
        result.bytes_per_second = value;
    return result;
}

} // namespace

TestBandwidth::TestBandwidth(AnalyseTools* owner)
    : m_owner(owner), m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    connect(&m_watcher, &QFutureWatcher<Result>::finished, this, &TestBandwidth::on_finished);
}

TestBandwidth::~TestBandwidth()
{
    static const ZRLogger log(QStringLiteral("Test Bandwidth"));
    log.info(QStringLiteral("destroy "));
    // A running transfer stops at its next progress call; nothing of ours is left for it to touch.
    m_cancel->store(true);
}

void TestBandwidth::set_url(const QString& base)
{
    m_url = base;
}

void TestBandwidth::run()
{
    if (m_url.isEmpty() || m_running)
        return;
    m_running = 1;
    const QByteArray url = (m_url + QStringLiteral("/lib/256k.bytes")).toUtf8();
    // The certificates are gathered here, on the calling thread, from the shared configuration, so
    // the pool thread reads only a copy; plain http gets none.
    const QByteArray authorities = url.contains("https") ? trusted_authorities_pem() : QByteArray();
    // m_cancel goes over as a shared_ptr, so the flag outlives this object if it is destroyed
    // mid-transfer.
    m_watcher.setFuture(QtConcurrent::run(fetch, url, authorities, m_timeout_ms, m_cancel));
}

void TestBandwidth::on_finished()
{
    const Result result = m_watcher.result();
    if (!result.ok) {
        // The address may carry a recorder's key: masked as the log masks it.
        const QByteArray url = redact_log_message(m_url + QStringLiteral("/lib/256k.bytes")).toUtf8();
        std::fprintf(stderr, "Error while fetching '%s' : %s\n", url.constData(),
                     redact_log_message(result.error).toUtf8().constData());
    } else if (m_owner) {
        m_owner->write_analysis(result_text(result));
    }
    // Cleared before finished is emitted, so a slot that calls run again can start a new test.
    m_running = 0;
    emit finished();
}

QString TestBandwidth::result_text(const Result& result)
{
    const QString size =
        result.bytes > 0 ? QString::number(result.bytes) + QStringLiteral(" bytes") : QString();
    // Microseconds are split into seconds and a six-digit, zero-padded fraction: 2050000 gives
    // 2.050000 sec.
    const QString time = result.microseconds > 0
                             ? QStringLiteral("%1.%2 sec")
                                   .arg(result.microseconds / 1000000)
                                   .arg(result.microseconds % 1000000, 6, 10, QLatin1Char('0'))
                             : QString();
    // Integer division by 1024 truncates: 262144 bytes per second prints 256 kbyte/sec.
    const QString speed = result.bytes_per_second > 0 ? QString::number(result.bytes_per_second / 1024) +
                                                            QStringLiteral(" kbyte/sec.")
                                                      : QString();
    static const ZRLogger usage(QStringLiteral("Bandwidth Usage"), QStringLiteral(" "));
    return usage.line("INFO", QStringLiteral("[ DATA ") + size + QStringLiteral(" / TIME ") + time +
                                  QStringLiteral(" / SPEED ") + speed + QStringLiteral(" ]"));
}
