/*
 * Turns each canvas gesture into one GET query, built from the caller's URL, the gesture, the
 * picture size and the session, and sends it through the object's own QNetworkAccessManager. ready
 * is false from send until request_finished, which reports 1 or -1 through send_request_finished.
 * While ready is false, new gestures are dropped. The exception is a stop (x and y both 0) dropped
 * by postJoystick, or by postContinuous while a hold is in flight: it starts the 500 ms
 * single-shot timer, whose timeout emits security_stop so the caller can send the stop again.
 */
#include "ptzctrlweb.h"

#include "http_singleton.h"
#include "nativeptzinterface.h"
#include "ptzmath.h"
#include "zrlogger.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace {

const ZRLogger& log()
{
    static const ZRLogger l(QStringLiteral("PTZ Ctrl Web"));
    return l;
}

// tail(1920, 1080, "s") gives "&resolution=1920x1080&PHPSESSID=s".
QString tail(int width, int height, const QString& session)
{
    return QStringLiteral("&resolution=%1x%2&PHPSESSID=").arg(width).arg(height) + session;
}

} // namespace

PtzCtrlWeb::PtzCtrlWeb()
{
    // The manager and the timer have no parent, so the destructor has to dispose of them.
    manager = new QNetworkAccessManager();
    connect(manager, &QNetworkAccessManager::finished, this, &PtzCtrlWeb::request_finished);
    securityTimer = new QTimer();
    securityTimer->setSingleShot(true);
    connect(securityTimer, &QTimer::timeout, this, &PtzCtrlWeb::security_stop);
}

PtzCtrlWeb::~PtzCtrlWeb()
{
    manager->deleteLater();
    securityTimer->deleteLater();
}

bool PtzCtrlWeb::isSecurityTimerActive() const
{
    return securityTimer->isActive();
}

QString PtzCtrlWeb::loggableUrl(const QString& url)
{
    // Keeps the key and its ? or & prefix through \1 and replaces only the value up to the next &,
    // ignoring case: "?a=1&PHPSESSID=xyz&b=2" becomes "?a=1&PHPSESSID=***&b=2".
    static const QRegularExpression session(QStringLiteral("([?&]PHPSESSID=)[^&]*"),
                                            QRegularExpression::CaseInsensitiveOption);
    return QString(url).replace(session, QStringLiteral("\\1***"));
}

bool PtzCtrlWeb::refuseWithoutSize(int width, int height)
{
    // Both sides must be at least 1, so a 0x0 or negative size refuses the gesture.
    if (width >= 1 && height >= 1)
        return false;
    // The recorder scales the gesture by the picture size: without one it cannot.
    log().warn(QStringLiteral("no picture size, gesture refused"));
    return true;
}

void PtzCtrlWeb::send(const QString& url)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Connection", "keep-alive");
    request.setRawHeader("User-Agent", Http_singleton::instance()->user_agent(QString(), false).toLatin1());
    request.setTransferTimeout(timeoutMs);
    // Certificates are checked; a recorder that signs its own gets its authority from
    // the same per-host setting as the cameras.
    const QUrl parsed(url);
    // The key is built from the URL's host and port. With no CA file set, the default
    // configuration and its system authorities apply.
    const QString caFile =
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .value(NativePTZInterface::caSettingKey(parsed.host(), QString::number(parsed.port())))
            .toString();
    if (!caFile.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(caFile, QSsl::Pem);
        request.setSslConfiguration(tls);
    }
    // The reply is kept only to be recognised in request_finished; replyUrl tells postContinuous
    // what is in flight.
    reply = manager->get(request);
    replyUrl = url;
    // Every post method returns early while this is false, until request_finished sets it back.
    ready = false;
}

void PtzCtrlWeb::postArea(QString url, QRect rect, int width, int height, QString session)
{
    if (!ready) {
        log().warn(QStringLiteral("previous request not finished"));
        return;
    }
    if (refuseWithoutSize(width, height))
        return;
    send(
        url +
        QStringLiteral("&area=%1,%2,%3,%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()) +
        tail(width, height, session));
}

void PtzCtrlWeb::postClic(QString url, double x, double y, int width, int height, QString session)
{
    if (!ready) {
        log().warn(QStringLiteral("clic :: previous request not finished"));
        return;
    }
    if (refuseWithoutSize(width, height))
        return;
    send(url + QStringLiteral("&clic=%1,%2").arg(ptz::truncated(x)).arg(ptz::truncated(y)) +
         tail(width, height, session));
}

int PtzCtrlWeb::postContinuous(QString url, bool hold, double x, double y, int width, int height,
                               QString session)
{
    if (!ready) {
        // Only a release at (0,0) that arrives while a hold is in flight arms the timer. A running
        // timer is not restarted, so security_stop fires 500 ms after the first refusal.
        if (x == 0 && y == 0 && replyUrl.contains(QLatin1String("holdclic")) && !securityTimer->isActive())
            securityTimer->start(500);
        // -1 tells the caller the gesture was not sent, whether it was dropped here or refused for
        // want of a size below.
        return -1;
    }
    if (refuseWithoutSize(width, height))
        return -1;
    const QString full = url +
                         (hold ? QStringLiteral("&holdclic=%1,%2") : QStringLiteral("&releaseclic=%1,%2"))
                             .arg(ptz::truncated(x))
                             .arg(ptz::truncated(y)) +
                         tail(width, height, session);
    log().info(QStringLiteral("post continuous :: ") + loggableUrl(full));
    send(full);
    return 1;
}

void PtzCtrlWeb::postZoom(QString url, QString first, QString second, int width, int height, QString session)
{
    if (!ready) {
        log().warn(QStringLiteral("previous request not finished"));
        return;
    }
    if (refuseWithoutSize(width, height))
        return;
    send(url + QStringLiteral("&zoom=") + first + QLatin1Char(',') + second + tail(width, height, session));
}

// The joystick query carries no picture size, so no size check applies; z plays no part in
// deciding whether a dropped request is a stop.
void PtzCtrlWeb::postJoystick(QString url, double x, double y, double z, QString session)
{
    if (!ready) {
        log().warn(
            QStringLiteral("joystick :: previous request not finished. Not sending %1x%2x%3")
                .arg(QString::number(x, 'g', 6), QString::number(y, 'g', 6), QString::number(z, 'g', 6)));
        if (x == 0 && y == 0) {
            log().info(QStringLiteral("send joystick security stop"));
            if (!securityTimer->isActive())
                securityTimer->start(500);
        }
        return;
    }
    send(url +
         QStringLiteral("&joystick=%1,%2,%3")
             .arg(ptz::truncated(x))
             .arg(ptz::truncated(y))
             .arg(ptz::truncated(z)) +
         QStringLiteral("&PHPSESSID=") + session);
}

void PtzCtrlWeb::postRightClic(QString url, int width, int height, QString session)
{
    if (!ready) {
        log().warn(QStringLiteral("previous request not finished"));
        return;
    }
    if (refuseWithoutSize(width, height))
        return;
    send(url + QStringLiteral("&rightclic=1") + tail(width, height, session));
}

void PtzCtrlWeb::request_finished(QNetworkReply* finished)
{
    // ready is restored before any signal, so a slot answering send_request_finished can post the
    // next gesture at once.
    ready = true;
    if (finished == reply)
        reply = nullptr;
    finished->deleteLater();
    const int http = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // errorString also goes through loggableUrl, because Qt's error text can quote the request URL
    // with its session.
    if (finished->error() != QNetworkReply::NoError || http >= 400) {
        // A refused, failed or timed-out gesture did not move the camera: say so.
        log().error(QStringLiteral("request failed :: %1 (HTTP %2)")
                        .arg(loggableUrl(finished->errorString()))
                        .arg(http));
        emit send_request_finished(-1);
        return;
    }
    emit send_request_finished(1);
}
