/*
 * Validates the address and the session, encodes the image as a JPEG into a multipart form with
 * one part per field plus the session, and posts it with the session also sent as a cookie. send
 * runs its checks in order, address first and then session, and only then calls build_form, so a
 * refused request costs no encoding. Each send creates its own network manager. The manager and
 * the reply delete themselves once the reply finishes, and the form is parented to the reply so it
 * lives as long as the post needs its body.
 */
#include "snapshotupload.h"

#include "http_singleton.h"
#include "zrlogger.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace snapshot_upload {

namespace {
const ZRLogger& upload_log()
{
    // One logger, built on first use, shared by every call.
    static const ZRLogger log(QStringLiteral("Plugin"));
    return log;
}
const QString kSessionField = QStringLiteral("PHPSESSID");
} // namespace

bool valid_session_id(const QString& session_id)
{
    if (session_id.isEmpty() || session_id.size() > 4096)
        return false;
    for (const QChar c : session_id) {
        // Refuses control characters, the space and anything outside ASCII (code points at or
        // below 0x20, or at or above 0x7F). Also refuses ';' and ',', which separate cookies, and
        // '"' and '\\'. An id such as "ab;c" fails here.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == u';' || c == u',' || c == u'"' || c == u'\\')
            return false;
    }
    return true;
}

QHttpMultiPart* build_form(const QImage& image, QHash<QString, QString> fields, const QString& session_id,
                           QString* error)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // A null image is refused without trying to save it. Otherwise the buffer writes the JPEG into
    // jpeg as it is encoded.
    if (image.isNull() || !image.save(&buffer, "JPG")) {
        if (error)
            *error = QStringLiteral("Failed to convert to JPEG");
        return nullptr;
    }
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart picture;
    picture.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpg"));
    picture.setHeader(QNetworkRequest::ContentDispositionHeader,
                      QStringLiteral("form-data; name=\"image\"; filename=\"test.jpg\";"));
    picture.setBody(jpeg);
    form->append(picture);

    // fields is taken by value, so inserting the session here leaves the caller's hash untouched.
    // A caller field named PHPSESSID is replaced by the session.
    fields.insert(kSessionField, session_id);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        // The session is a credential: it goes to the recorder, never to the log.
        upload_log().info(QStringLiteral("headers value ") + it.key() + QStringLiteral(" - ") +
                          (it.key() == kSessionField ? QStringLiteral("(hidden)") : it.value()));
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"") + it.key() + QLatin1Char('"'));
        // Values are encoded as Latin-1, so characters outside it are not carried as they are.
        part.setBody(it.value().toLatin1());
        form->append(part);
    }
    return form;
}

QNetworkReply* send(const QImage& image, const QHash<QString, QString>& fields, const QString& upload_url,
                    const QString& session_id)
{
    upload_log().info(QStringLiteral("uploadImage_multipart :: upload_url ") + upload_url);
    const QUrl url(upload_url);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        upload_log().error(QStringLiteral("uploadImage_multipart :: not a web address, nothing sent"));
        return nullptr;
    }
    if (!valid_session_id(session_id)) {
        upload_log().error(
            QStringLiteral("uploadImage_multipart :: session id unusable in a cookie, nothing sent"));
        return nullptr;
    }
    upload_log().info(
        QStringLiteral("uploadImage_multipart :: session id of %1 characters").arg(session_id.size()));

    QString error;
    QHttpMultiPart* form = build_form(image, fields, session_id, &error);
    if (!form) {
        upload_log().error(error);
        return nullptr;
    }
    QNetworkRequest request(url);
    // The id passed valid_session_id above, so it cannot end this cookie or start another header.
    request.setRawHeader("Cookie", "PHPSESSID=" + session_id.toUtf8());
    request.setSslConfiguration(Http_singleton::instance()->ssl_configuration());
    auto* manager = new QNetworkAccessManager;
    QNetworkReply* reply = manager->post(request, form);
    // The reply owns the form from here, so deleting the reply frees the form too.
    form->setParent(reply);
    // The manager is the receiver, so the lambda runs only while the manager exists. Both objects
    // are freed with deleteLater because the reply is still inside its finished signal.
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager] {
        if (reply->error() != QNetworkReply::NoError)
            upload_log().warn(QStringLiteral("uploadImage_multipart :: not sent: ") + reply->errorString());
        reply->deleteLater();
        manager->deleteLater();
    });
    return reply;
}

} // namespace snapshot_upload
