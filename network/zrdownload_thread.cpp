/*
 * Runs one libcurl transfer on the object's thread. get_data sets up an easy handle with write,
 * header and progress callbacks and drives it through a multi handle until it ends, then checks
 * the HTTP status and calls completion_checks. header_callback keeps the Content-Type and
 * Content-Digest lines. read_stream uses them and the status to turn away error replies, then
 * writes each chunk to the owner's file under the partial name and feeds it to the SHA-256
 * context. Failures set m_stop and m_error; progress_callback sees m_stop and aborts the transfer,
 * and completion_checks then deletes the file instead of reporting it finished.
 */
#include "zrdownload_thread.h"

#include "http_singleton.h"
#include "zrdownloadowner.h"
#include "zrlogger.h"
#include "zrstreamprotocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A function-local static, built on first use; C++ makes its initialisation thread-safe, so every
// transfer thread shares one logger.
const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("ZRDownload thread"));
    return log;
}

} // namespace

// With a null owner m_file_name stays empty, and read_stream returns at once, so nothing is
// written.
ZRDownload_thread::ZRDownload_thread(ZRDownloadOwner* owner, QString url)
    : m_owner(owner), m_file_name(owner ? owner->download_path() : QString()), m_url(std::move(url)),
      // A recorder with a certificate of its own CA is trusted through the same setting as
      // every other request of the program.
      m_ca_file(Http_singleton::extra_ca_file())
{
}

// The running transfer aborts at its next progress call once m_stop is set, and wait() blocks
// until run() has returned.
ZRDownload_thread::~ZRDownload_thread()
{
    // A QThread destroyed while it runs takes the process down.
    set_stop();
    wait();
}

// For example "/x/a.mp4" gives "/x/a.mp4.zrpart".
QString ZRDownload_thread::partial_path(const QString& final_path)
{
    return final_path + QStringLiteral(".zrpart");
}

// The URL's access key is masked, so logs never hold it.
QString ZRDownload_thread::logged_url() const
{
    return zrcurl::mask_secrets(m_url, {zrstream::access_key(m_url)});
}

void ZRDownload_thread::run()
{
    get_data(m_url);
}

int ZRDownload_thread::get_data(QString url)
{
    const ZRLogger& log = logger();
    m_url = url;
    log.info(QStringLiteral("get data with libcurl :: ") + logged_url());
    m_header_text.clear();
    // The loop below is entered only while m_running is non-zero, so it starts at 1 before the
    // first curl_multi_perform sets the real count.
    m_running = 1;
    m_sha.reset(EVP_MD_CTX_new());
    // If the context could not be created, m_sha stays null and every hashing step is skipped,
    // which leaves written_sha empty.
    if (m_sha)
        EVP_DigestInit_ex(m_sha.get(), EVP_sha256(), nullptr);
    zrcurl::global_init();
    m_easy.reset(curl_easy_init());
    CURL* easy = m_easy.get();
    const QByteArray utf8 = url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, utf8.constData());
    // Certificates are always checked; a recorder with its own CA gets it through its setting.
    zrcurl::apply_tls(easy, m_ca_file);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ZRDownload_thread::write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ZRDownload_thread::header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // Turning progress on enables progress_callback, the only place where m_stop aborts a running
    // transfer.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ZRDownload_thread::progress_callback);
    // There is no overall time limit, so long files are allowed, but a reply slower than 1 byte/s
    // for 30 s ends with a timeout error.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
    m_trace = std::make_unique<zrcurl::Trace>(logger().component());
    // Makes the verbose trace mask the same access key as logged_url.
    m_trace->secrets << zrstream::access_key(url);
    zrcurl::apply_trace(easy, m_verbose, m_trace.get());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);

    m_multi.reset(curl_multi_init());
    curl_multi_add_handle(m_multi.get(), easy);
    log.info(QStringLiteral("get stream :: get data"));
    // Each pass lets libcurl move data, then waits up to 1000 ms for activity; m_running drops to
    // 0 once the transfer is done or aborted.
    while (m_running != 0) {
        CURLMcode mc = curl_multi_perform(m_multi.get(), &m_running);
        if (m_running != 0)
            mc = curl_multi_poll(m_multi.get(), nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) {
            const QString text = QString::fromUtf8(curl_multi_strerror(mc));
            log.error(QStringLiteral("get stream :: break after mc :: ") + text);
            if (!m_error)
                emit download_error(url, text);
            m_error = true;
            break;
        }
        int left = 0;
        // A DONE message with a failing result includes the abort that a read_stream failure
        // causes; those failures have already set m_error, so no second download_error is sent.
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
            const CURLcode result = message->data.result;
            const QString text = QString::fromUtf8(curl_easy_strerror(result));
            if (message->msg == CURLMSG_DONE && result == CURLE_OK) {
                log.info(QStringLiteral("get stream :: transfer completed :: ") + text);
            } else if (message->msg == CURLMSG_DONE) {
                log.error(QStringLiteral("get stream :: transfer not completed :: ") + text);
                if (!m_error)
                    emit download_error(url, text);
                m_error = true;
                break;
            } else {
                log.warn(QStringLiteral("get stream :: transfer not completed :: ") + text);
            }
        }
    }
    // This is read before the handles are released, because response_status needs m_easy.
    const long status = response_status();
    log.info(QStringLiteral("get stream :: curl handle cleanup :: %1").arg(m_running));
    curl_multi_remove_handle(m_multi.get(), easy);
    m_multi.reset();
    m_easy.reset();
    // An error status without a body never reached read_stream.
    if (!m_stop && !m_error && status != 0 && (status < 200 || status > 299)) {
        log.warn(QStringLiteral("get stream :: HTTP status :: %1").arg(status));
        m_error = true;
        emit download_error(url, server_error_text(status));
    }
    completion_checks();
    // The outcome travels only by signals; the return value is always 1.
    return 1;
}

long ZRDownload_thread::response_status() const
{
    long status = 0;
    if (m_easy)
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

QString ZRDownload_thread::server_error_text(long status)
{
    return QStringLiteral("Server error %1").arg(status);
}

void ZRDownload_thread::completion_checks()
{
    const ZRLogger& log = logger();
    if (!m_owner)
        return;
    QFile& out = m_owner->download_file();
    // Stop or error: the partial file is closed and removed. An empty file name means no file was
    // ever set.
    if (m_stop || m_error) {
        log.info(QStringLiteral("item finished :: file in error, delete it :: ") + out.fileName());
        out.close();
        const bool removed = !out.fileName().isEmpty() && out.remove();
        log.info(QStringLiteral("item finished :: file in error, delete :: %1").arg(removed ? 1 : 0));
        return;
    }
    // With no digest announced, an empty reply is an error. A first line containing "Error" is
    // taken as the recorder's error text, and that file is removed.
    if (m_digest.isEmpty()) {
        if (out.isOpen() && out.isReadable()) {
            out.flush();
            out.seek(0);
            // A line of a binary file can be the whole file: a bounded look is enough.
            const QByteArray line = out.readLine(4096);
            if (line.isEmpty()) {
                log.warn(QStringLiteral("item finished :: line is empty"));
            } else if (line.contains("Error")) {
                log.info(QStringLiteral("item finished :: file in error, delete it"));
                m_error = true;
                out.close();
                out.remove();
                emit download_error(m_url, QStringLiteral("Fichier vide"));
                return;
            }
        } else if (!m_error) {
            log.warn(QStringLiteral("item finished :: output not open"));
            m_error = true;
            emit download_error(m_url, QStringLiteral("Fichier non lisible"));
            return;
        }
    } else if (!m_wrote && !m_file_name.isEmpty()) {
        // A recorder's empty file: no chunk came, yet the file exists, empty.
        out.setFileName(partial_path(m_file_name));
        QDir().mkpath(QFileInfo(out.fileName()).absolutePath());
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    out.close();
    if (m_sha) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // toHex gives lower-case text, so the 32 bytes of SHA-256 become 64 characters.
        if (EVP_DigestFinal_ex(m_sha.get(), digest, &length) == 1)
            m_written_sha =
                QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }
    // Sends the digest text as header_callback stored it; the computed hash is read through
    // written_sha.
    emit download_finished(m_digest);
}

void ZRDownload_thread::report_error(const QString& message)
{
    // Setting m_stop before the signal means the transfer aborts at the next progress call;
    // callers set m_error afterwards.
    m_stop = true;
    emit download_error(m_url, message);
}

void ZRDownload_thread::read_stream(const char* chunk, size_t length)
{
    const ZRLogger& log = logger();
    if (m_stop || !m_owner)
        return;
    if (!chunk) {
        log.error(QStringLiteral("get stream :: buffer curl is null"));
        return;
    }
    // m_content_type holds the whole header line, so this matches substrings. "Content-Type:
    // text/html" is rejected, while "application/octet-stream" passes. Once a chunk is rejected,
    // m_stop makes every later chunk return at the top.
    if (!m_content_type.isEmpty() && !m_content_type.contains(QLatin1String("force-download")) &&
        !m_content_type.contains(QLatin1String("application"))) {
        log.warn(QStringLiteral("read stream :: content type :: ") + m_content_type.trimmed());
        const QByteArray bytes(chunk, int(length));
        if (m_content_type.contains(QLatin1String("html"))) {
            QString line = QString::fromUtf8(bytes);
            const int end = line.indexOf(QLatin1Char('\n'));
            if (end >= 0)
                line.truncate(end);
            report_error(line.contains(QLatin1String("500 Internal Server Error"))
                             ? QStringLiteral("Server error 500")
                             : QStringLiteral("IO FAILED"));
        } else if (m_content_type.contains(QLatin1String("json"))) {
            const QString code =
                QJsonDocument::fromJson(bytes).object().value(QStringLiteral("ZRRETURN_CODE")).toString();
            log.info(QStringLiteral("ZRRETURN_CODE + ") + code);
            report_error(code.isEmpty() ? QStringLiteral("Erreur de téléchargement") : code);
        } else {
            report_error(QStringLiteral("Erreur de téléchargement"));
        }
        m_error = true;
        emit statusChanged();
        return;
    }
    // A recorder may send its error page with any content type, "application/..." too:
    // only a success status makes the body the file's data.
    const long status = response_status();
    if (status != 0 && (status < 200 || status > 299)) {
        log.warn(QStringLiteral("read stream :: HTTP status :: %1").arg(status));
        report_error(server_error_text(status));
        m_error = true;
        emit statusChanged();
        return;
    }

    QFile& out = m_owner->download_file();
    // On the first chunk the owner's file is pointed at the partial name; it is renamed only if it
    // is closed and still under another name.
    const QString partial = m_file_name.isEmpty() ? QString() : partial_path(m_file_name);
    if (!partial.isEmpty() && !out.isOpen() && out.fileName() != partial) {
        log.info(QStringLiteral("read stream :: output set filename : ") + partial);
        out.setFileName(partial);
        emit statusChanged();
    }
    // Without any file name, chunks are dropped and no error is raised.
    if (out.fileName().isEmpty())
        return;
    if (!out.isOpen()) {
        QDir().mkpath(QFileInfo(out.fileName()).absolutePath());
        // Truncated: a file left by an earlier attempt must not keep its tail.
        if (!out.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            log.error(QStringLiteral("output ERROR opening :: ") + out.errorString());
            m_stop = true;
            m_error = true;
            emit download_error(m_url, tr("Erreur à l'ouverture du fichier : %1").arg(out.errorString()));
            return;
        }
        emit statusChanged();
    }
    // A short write stops the transfer, and completion_checks then deletes the partial file.
    if (out.write(chunk, qint64(length)) != qint64(length)) {
        log.error(QStringLiteral("output ERROR writing :: ") + out.errorString());
        m_stop = true;
        m_error = true;
        emit download_error(m_url, tr("Erreur à l'enregistrement : %1").arg(out.errorString()));
        return;
    }
    // m_wrote lets completion_checks tell a reply with an empty body from one that brought data.
    m_wrote = true;
    if (m_sha)
        EVP_DigestUpdate(m_sha.get(), chunk, length);
}

size_t ZRDownload_thread::write_callback(char* data, size_t size, size_t count, void* user)
{
    // For libcurl's write callback size is always 1, so the product is the chunk's byte count.
    const size_t length = size * count;
    static_cast<ZRDownload_thread*>(user)->read_stream(data, length);
    // The stop flag that every failure sets aborts the transfer at the next progress call.
    return length;
}

// libcurl passes one header line at a time with its CRLF, and the matches are case-sensitive. For
// example, "Content-Digest: sha-256=abc\r\n" leaves m_digest as "abc\r\n".
size_t ZRDownload_thread::header_callback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<ZRDownload_thread*>(user);
    const size_t length = size * count;
    const std::string line(data, length);
    self->m_header_text += line;
    if (line.find("Content-Type:") != std::string::npos)
        self->m_content_type = QString::fromLatin1(line.data(), int(line.size()));
    if (line.find("Content-Digest:") != std::string::npos)
        self->m_digest = QString::fromLatin1(line.data(), int(line.size()))
                             .remove(QStringLiteral("Content-Digest: sha-256="));
    return length;
}

int ZRDownload_thread::progress_callback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t,
                                         curl_off_t)
{
    auto* self = static_cast<ZRDownload_thread*>(user);
    // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which the
    // loop in get_data then reads.
    if (self->m_stop) {
        logger().info(QStringLiteral("progress_callback :: stop thread detected"));
        return 1;
    }
    // dltotal is 0 while the size is unknown, for example when the reply has no Content-Length.
    emit self->downloadProgress(qint64(dlnow), qint64(dltotal));
    return 0;
}
