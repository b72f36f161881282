#pragma once

// Posts a snapshot to the recorder's web endpoint: the picture as a JPEG file part of a
// multipart form, the caller's text fields and the session, which also travels as the
// request's cookie. Fired and forgotten: only a failure is logged when the answer comes.
// TLS is verified against the program's certificate authorities.

#include <QHash>
#include <QImage>
#include <QString>

class QHttpMultiPart;
class QNetworkReply;

namespace snapshot_upload {

// A session id that can travel in a cookie: printable ASCII without the separators
// that would end it or start another header.
bool valid_session_id(const QString& session_id);

// The form: the image part first, then one part per field with "PHPSESSID" set to the
// session. Null, with *error set, when the image cannot be encoded.
QHttpMultiPart* build_form(const QImage& image, QHash<QString, QString> fields, const QString& session_id,
                           QString* error);

// Sends the form; the reply and its manager delete themselves when it is answered.
// Null when nothing was sent (an encoding failure, an unusable address or session).
QNetworkReply* send(const QImage& image, const QHash<QString, QString>& fields, const QString& upload_url,
                    const QString& session_id);

} // namespace snapshot_upload
