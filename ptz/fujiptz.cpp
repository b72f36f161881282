/*
 * Drives a zoom lens through GET requests to the xaccma CGI, whose address is built from protocol,
 * ip and port. do_PTZ turns the request type into a zoom-control or absolute-zoom command, and
 * set_zoom turns a 0..1 factor into a zoom speed; both send only while the base class reports
 * idle. A stop (z equal to zero) that arrives while a request is still running arms a 150 ms
 * single-shot timer. Its security_stop sends the stop again through do_PTZ, so the stop keeps
 * being retried until the driver accepts it.
 */
#include "fujiptz.h"

#include "ptzmath.h"
#include "zrlogger.h"

#include <QTimer>

#include <cmath>

namespace {

const ZRLogger& log()
{
    static const ZRLogger l(QStringLiteral("FUJI PTZ"));
    return l;
}

} // namespace

Fujiptz::Fujiptz(QString protocol, QString ip, QString port, QString user, QString password,
                 QString panTiltFactor, QString zoomFactor, QString channel, int probe, bool debug)
    : NativePTZInterface(protocol, ip, port, user, password, panTiltFactor, zoomFactor, channel, probe, debug)
{
    log().info(QStringLiteral("CREATE ") + ip + QStringLiteral(" : ") + port);
    driverName = QStringLiteral("FUJI");
    securityStopTimer = new QTimer(this);
    securityStopTimer->setSingleShot(true);
    connect(securityStopTimer, &QTimer::timeout, this, &Fujiptz::security_stop);
}

Fujiptz::~Fujiptz()
{
    log().info(QStringLiteral("destruct"));
}

QString Fujiptz::xaccmaUrl() const
{
    return protocol + QStringLiteral("://") + ip + QLatin1Char(':') + port + QStringLiteral("/xaccma.cgi");
}

int Fujiptz::do_Preset(QString, QString, QString)
{
    static const ZRLogger fuji(QStringLiteral("FUJI"));
    fuji.info(QStringLiteral("do preset :: TODO"));
    return 1;
}

void Fujiptz::security_stop()
{
    log().info(QStringLiteral("security stop"));
    do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, -1, -1, 1, -1, -1);
}

int Fujiptz::do_PTZ(QString type, bool, float, float, float z, int, int, int, int, int)
{
    // A busy driver rejects every command. Only a stop is remembered, and the timer is armed just
    // once, so repeated stops during the same request do not push it back.
    if (!idle) {
        if (z == 0 && !securityStopTimer->isActive())
            securityStopTimer->start(150);
        return -1;
    }
    // The zoom factor scales the speed, and the result is clamped to -100..100. For example, z 80
    // with a factor value of 2 becomes 100. After this step only the sign of z is used.
    if (z != 0 && !zoomFactor.isEmpty())
        z = float(ptz::bounded(z * ptz::factorValue(zoomFactor), -100, 100));
    QString commandText;
    if (type.contains(QLatin1String("ContinuousMove"), Qt::CaseInsensitive)) {
        // Positive, negative and zero z each select their own fixed argument, so the magnitude of
        // the speed is not sent.
        const char* arg = z > 0 ? "10100" : (z < 0 ? "10200" : "10000");
        commandText = QStringLiteral("cmd=\"SetZoomControl\"&arg=\"%1\"").arg(QLatin1String(arg));
    } else if (type.contains(QLatin1String("zoom"), Qt::CaseInsensitive) ||
               (type.contains(QLatin1String("clic"), Qt::CaseInsensitive) &&
                type.contains(QLatin1String("right"), Qt::CaseInsensitive))) {
        // Any zoom or right-click type other than "zoomtelemax" sends position 0, so the lens
        // always goes to one end or the other.
        const bool tele = type.contains(QLatin1String("zoomtelemax"), Qt::CaseInsensitive);
        commandText = QStringLiteral("cmd=\"SetAbsoluteZoomPosition\"&arg=\"%1\"")
                          .arg(tele ? QStringLiteral("65535") : QStringLiteral("0"));
    } else {
        log().warn(QStringLiteral("unknown/unsupported type ") + type);
        return -1;
    }
    command = type;
    sendGet(xaccmaUrl() + QLatin1Char('?') + commandText);
    return 1;
}

int Fujiptz::set_zoom(double factor)
{
    log().info(QStringLiteral("set zoom speed :: ") + QString::number(factor, 'g', 6));
    // Unlike do_PTZ, a busy driver drops a speed change here without any retry.
    if (!idle)
        return -1;
    const double f = ptz::bounded(factor, 0, 1);
    // Out-of-range factors are clamped first, then mapped inversely onto 10..1: 0 gives 10, 1
    // gives 1, and 0.5 gives 10 - lround(4.5) = 5.
    const int speed = 10 - int(std::lround(9 * f));
    command = QStringLiteral("set_zoom");
    sendGet(xaccmaUrl() + QStringLiteral("?cmd=\"SetZoomSpeedEx\"&arg=\"%1\"").arg(speed));
    return 1;
}
