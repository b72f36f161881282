/*
 * Builds a multipart crash report from the dump, the program's log, the user's texts and SHA-256
 * digests of the files, posts it to the upload address from the user settings, and judges from the
 * JSON reply which files the server kept. When the reply arrives, an accepted dump and its
 * companion are deleted, an accepted log is emptied, and the sender schedules its own deletion, so
 * each sender serves one send. remove_dump does the same cleanup with no network traffic.
 */
#include "dumpsender.h"

#include "crashfilechecker.h"
#include "http_singleton.h"
#include "zrlog.h"
#include "zrlogger.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslError>
#include <QSysInfo>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("ZRDumpSender"));
    return log;
}

// The same boundary opens every part and is named in the Content-Type header; the two must match
// for the server to split the body.
const QByteArray kBoundary = QByteArrayLiteral("---------------------------10757404324422");

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A part counts as accepted when its status contains "OK" (case-sensitive here), or when its
// status contains "ERROR" with code 4. So {"status":"ERROR","status_info":{"error_code":4}} is
// accepted, while code 3, a missing code or an empty object is not.
bool part_accepted(const QJsonObject& part)
{
    const QString status = part.value(QStringLiteral("status")).toString();
    if (status.contains(QStringLiteral("OK")))
        return true;
    bool ok = false;
    int code = part.value(QStringLiteral("status_info"))
                   .toObject()
                   .value(QStringLiteral("error_code"))
                   .toVariant()
                   .toInt(&ok);
    if (!ok)
        code = -1;
    // Code 4: the server already holds this file.
    return status.contains(QStringLiteral("ERROR")) && code == 4;
}

} // namespace

DumpSender::DumpSender(QObject* parent) : QObject(parent)
{
    // The address is read once here, so a changed setting only reaches senders built afterwards.
    const QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
    m_upload_url = QUrl(settings.value(upload_url_setting_key(), default_upload_url()).toString());
}

QString DumpSender::system_text()
{
    return QSysInfo::productType() + QLatin1Char('_') + QSysInfo::kernelVersion() + QLatin1Char('_') +
           QSysInfo::currentCpuArchitecture();
}

void DumpSender::send(const QString& dump_path)
{
    Http_singleton* config = Http_singleton::instance();
    m_dump_path = dump_path;
    m_restart_path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + config->app_name();
    QString version = config->version();
    if (version.isEmpty())
        version = QStringLiteral("1.0.0");

    QFile dump(dump_path);
    QFile log(log_file_path());
    // An empty path or an unreadable dump just leaves the dump out; each file that opens is read
    // whole into memory.
    const bool have_dump = !dump_path.isEmpty() && dump.open(QIODevice::ReadOnly);
    const bool have_log = log.open(QIODevice::ReadOnly);
    const QByteArray dump_bytes = have_dump ? dump.readAll() : QByteArray();
    // The log goes as its bytes, not as text: its digest must match what arrives.
    const QByteArray log_bytes = have_log ? log.readAll() : QByteArray();

    QList<QPair<QString, QString>> fields;
    fields << qMakePair(QStringLiteral("os"), QStringLiteral("OS ") + system_text());
    fields << qMakePair(QStringLiteral("product_name"), config->product_name());
    fields << qMakePair(QStringLiteral("version"), version);
    if (have_dump)
        fields << qMakePair(QStringLiteral("dumpdate"),
                            QFileInfo(dump).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (!m_email.isEmpty())
        fields << qMakePair(QStringLiteral("email"), m_email);
    if (!m_comment.isEmpty())
        fields << qMakePair(QStringLiteral("comment"), m_comment);
    if (have_log)
        fields << qMakePair(QStringLiteral("sha_log"), sha256_hex(log_bytes));
    // sha_dump is sent whenever any file is: without a dump it carries the log's digest instead.
    if (have_dump)
        fields << qMakePair(QStringLiteral("sha_dump"), sha256_hex(dump_bytes));
    else if (have_log)
        fields << qMakePair(QStringLiteral("sha_dump"), sha256_hex(log_bytes));

    const QByteArray crlf = QByteArrayLiteral("\r\n");
    QByteArray body;
    for (const auto& field : fields) {
        // The user's e-mail address is for the crash server alone, never for the log
        // (which a later report uploads too).
        const bool personal = field.first == QLatin1String("email");
        logger().info(QStringLiteral("add to header    :: ") + field.first + QLatin1Char('/') +
                      (personal ? QStringLiteral("***") : field.second));
        // Each text field becomes a "--" plus boundary line, a Content-Disposition line naming it,
        // an empty line, then its UTF-8 value, each line ended by CRLF.
        body += "--" + kBoundary + crlf;
        body += "Content-Disposition: form-data; name=\"" + field.first.toUtf8() + "\"" + crlf + crlf;
        body += field.second.toUtf8() + crlf;
    }
    auto add_file = [&](const char* name, const QString& file_name, const QByteArray& bytes) {
        body += "--" + kBoundary + crlf;
        body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"; filename=\"" +
                file_name.toUtf8() + "\"" + crlf;
        body += "Content-Type: application/octet-stream" + crlf + crlf;
        body += bytes + crlf;
    };
    // baseName stops at the first dot, so "crash.1234.dmp" is sent as "crash.dmp".
    if (have_dump)
        add_file("upload_file_minidump", QFileInfo(dump_path).baseName() + QStringLiteral(".dmp"),
                 dump_bytes);
    // The base name only: the full path would tell the server the user's home.
    if (have_log)
        add_file("upload_file_log", QFileInfo(log.fileName()).fileName(), log_bytes);
    body += "--" + kBoundary + "--" + crlf;

    QNetworkRequest request(m_upload_url);
    request.setRawHeader("Referer", m_upload_url.toString().toUtf8());
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + kBoundary);
    // Content-Length is the byte count of the finished body, so the body must not change after
    // this point.
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    request.setTransferTimeout(m_timeout_ms);
    request.setSslConfiguration(config->ssl_configuration());

    m_manager = new QNetworkAccessManager(this);
    connect(m_manager, &QNetworkAccessManager::finished, this, &DumpSender::slot_manager_request_finished);
    m_reply = m_manager->post(request, body);
    // finished is emitted on success and on failure alike, so the reply handling and the sender's
    // self-deletion run either way.
    connect(m_reply, &QNetworkReply::finished, this, &DumpSender::slot_send_request_finished);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &DumpSender::slot_uploadprogress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DumpSender::slot_error);
    // The server's certificate is checked; a failed check is logged and ends the send.
    connect(m_reply, &QNetworkReply::sslErrors, this, [](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            logger().error(QStringLiteral("tls :: ") + error.errorString());
    });
}

// Two reply shapes are understood. With a non-empty "datas" object, each listed upload name ending
// in ".dmp" marks the dump and each containing the log's file name marks the log; if nothing is
// listed but the status holds "ok" in any case, the log counts as accepted and the dump as far as
// one was given. Otherwise the "upload_file_minidump" and "upload_file_log" objects are judged by
// part_accepted; a body that is not a JSON object gives both false.
DumpSender::Verdict DumpSender::read_reply(const QByteArray& body, bool dump_given,
                                           const QString& log_file_name)
{
    Verdict verdict;
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    const QJsonObject datas = root.value(QStringLiteral("datas")).toObject();
    if (!datas.isEmpty()) {
        const bool status_ok = datas.value(QStringLiteral("status"))
                                   .toString()
                                   .contains(QStringLiteral("OK"), Qt::CaseInsensitive);
        const QJsonArray uploads =
            datas.value(QStringLiteral("debug")).toObject().value(QStringLiteral("uploads")).toArray();
        for (const QJsonValue& upload : uploads) {
            const QString name = upload.toString();
            if (name.endsWith(QStringLiteral(".dmp"), Qt::CaseInsensitive))
                verdict.dump = true;
            if (name.contains(log_file_name, Qt::CaseInsensitive))
                verdict.log = true;
        }
        // {"datas":{"status":"OK"}} with a dump given gives both true;
        // {"datas":{"status":"OK","debug":{"uploads":["a.dmp"]}}} gives dump true and log false,
        // since a listed set overrides the status.
        if (status_ok && uploads.isEmpty()) {
            verdict.dump = dump_given;
            verdict.log = true;
        }
        return verdict;
    }
    verdict.dump = part_accepted(root.value(QStringLiteral("upload_file_minidump")).toObject());
    verdict.log = part_accepted(root.value(QStringLiteral("upload_file_log")).toObject());
    return verdict;
}

void DumpSender::slot_send_request_finished()
{
    // An empty or non-JSON body gives both verdicts false, so nothing is deleted and the files
    // remain for a later report.
    const QByteArray body = m_reply->readAll();
    logger().info(QStringLiteral("send_request_finished + ") + QString::fromUtf8(body));
    const Verdict verdict =
        read_reply(body, !m_dump_path.isEmpty(), Http_singleton::instance()->log_file_name());
    if (verdict.dump) {
        logger().info(QStringLiteral("send_request_finished :: DUMPFILE IS OK + ") + m_dump_path);
        if (QFile::exists(m_dump_path))
            QFile::remove(m_dump_path);
        remove_meta_twin(m_dump_path);
    }
    if (verdict.log)
        clear_log_file();
    m_reply->deleteLater();
    m_reply = nullptr;
    // The sender frees itself once the reply is handled; no caller may use it after this.
    deleteLater();
}

void DumpSender::slot_manager_request_finished() {}

void DumpSender::slot_uploadprogress(qint64 sent, qint64 total)
{
    logger().info(QStringLiteral("upload progress %1 / %2").arg(sent).arg(total));
}

void DumpSender::slot_error(QNetworkReply::NetworkError code)
{
    logger().error(QStringLiteral("slot_error %1").arg(int(code)));
}

// The same cleanup as an accepted report, but without any server answer: the dump, its companion
// and the log's contents go unconditionally.
void DumpSender::remove_dump(const QString& dump_path)
{
    logger().info(QStringLiteral("remove dump :: check file ") + dump_path);
    if (QFile::exists(dump_path)) {
        logger().info(QStringLiteral("remove dump :: remove file ") + dump_path);
        QFile::remove(dump_path);
    }
    remove_meta_twin(dump_path);
    clear_log_file();
}

void DumpSender::restart_application()
{
    // The new instance starts detached before quitting, so it survives this process's exit; quit
    // takes effect once control returns to the event loop.
    start_application();
    QCoreApplication::quit();
}

void DumpSender::start_application()
{
    QProcess::startDetached(m_restart_path, {});
}
