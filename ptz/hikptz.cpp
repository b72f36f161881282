/*
 * Drives a camera through its HTTP PTZ control interface. Each do_PTZ call becomes one XML PUT:
 * either a continuous pan/tilt/zoom velocity, or a position3D rectangle on a 0..255 picture grid.
 * Requests go through the base's sendPut, so the worker thread, the credentials and the idle flag
 * all come from NativePTZInterface. While a request is in flight, do_PTZ refuses new commands. A
 * refused stop (all-zero velocity) arms a 150 ms single-shot timer whose security_stop sends the
 * zero ContinuousMove again.
 */
#include "hikptz.h"

#include "ptzmath.h"
#include "zrlogger.h"

#include <QTimer>

namespace {

const ZRLogger& log()
{
    static const ZRLogger l(QStringLiteral("HIK PTZ"));
    return l;
}

// Every corner of a position request goes through this clamp to 0..255; for example -3 becomes 0
// and 300 becomes 255.
int grid(int v)
{
    return std::clamp(v, 0, 255);
}

// The cell after v's: clamped first, since a click far outside the picture saturates v to
// INT_MAX, where one more overflows.
int next_cell(int v)
{
    // For example next_cell(10) is 11, and anything from 255 up gives 255, so a click on the far
    // edge collapses to one edge cell; next_cell(-5) is grid(-4), that is 0.
    return grid(std::min(v, 255) + 1);
}

} // namespace

HikPtz::HikPtz(QString protocol, QString ip, QString port, QString user, QString password,
               QString panTiltFactor, QString zoomFactor, QString channel, int probe, bool debug)
    : NativePTZInterface(protocol, ip, port, user, password, panTiltFactor, zoomFactor, channel, probe, debug)
{
    log().info(QStringLiteral("CREATE ") + ip + QStringLiteral(" : ") + port);
    driverName = QStringLiteral("HIK");
    // The timer is parented to this object, so it dies with the driver; single-shot means one
    // retry per refusal.
    securityStopTimer = new QTimer(this);
    securityStopTimer->setSingleShot(true);
    connect(securityStopTimer, &QTimer::timeout, this, &HikPtz::security_stop);
}

int HikPtz::do_Preset(QString, QString, QString)
{
    log().info(QStringLiteral("do preset :: TODO"));
    return 1;
}

void HikPtz::security_stop()
{
    log().info(QStringLiteral("security stop"));
    // Going through do_PTZ means that a stop refused again, because the previous request is still
    // running, re-arms the timer, so the stop is retried every 150 ms until the driver is idle.
    // The frame arguments are unused because the ContinuousMove branch returns before reading
    // them.
    do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, -1, -1, 0, -1, -1);
}

void HikPtz::sendContinuous(int ch, const QByteArray& body)
{
    // The channel number goes into the path, and the content type marks the body as XML.
    sendPut(protocol + QStringLiteral("://") + ip + QLatin1Char(':') + port +
                QStringLiteral("/ISAPI/PTZCtrl/channels/%1/continuous").arg(ch),
            body, QStringLiteral("application/xml"), PtzHeaders());
}

void HikPtz::sendPosition(int ch, int x1, int y1, int x2, int y2)
{
    const QByteArray body =
        QStringLiteral("<Position3D><StartPoint><positionX>%1</positionX><positionY>%2</positionY>"
                       "</StartPoint><EndPoint><positionX>%3</positionX><positionY>%4</positionY>"
                       "</EndPoint></Position3D>")
            .arg(x1)
            .arg(y1)
            .arg(x2)
            .arg(y2)
            .toUtf8();
    sendPut(protocol + QStringLiteral("://") + ip + QLatin1Char(':') + port +
                QStringLiteral("/ISAPI/PTZCtrl/channels/%1/position3D").arg(ch),
            body, QStringLiteral("application/xml"), PtzHeaders());
}

int HikPtz::do_PTZ(QString type, bool, float x, float y, float z, int frameWidth, int frameHeight,
                   int channel, int areaWidth, int areaHeight)
{
    log().info(QStringLiteral("do PTZ :: ") + type);
    if (!idle) {
        // Only a full stop is kept for a retry, while any other refused move is dropped. The
        // isActive test leaves a running timer alone, so repeated stops do not keep pushing the
        // retry back.
        if (x == 0 && y == 0 && z == 0 && !securityStopTimer->isActive())
            securityStopTimer->start(150);
        log().warn(QStringLiteral("do PTZ :: previous request not finished"));
        return -1;
    }
    // A channel below 1 (0 or -1 from callers that have none) becomes channel 1.
    const int ch = std::max(channel, 1);
    // The base copies this label into the job, and it comes back with the result.
    command = type;

    // contains() also matches "Joystick_ContinuousMove", so joystick moves take this branch.
    if (type.contains(QLatin1String("ContinuousMove"))) {
        // The factor is applied only to axes that are moving; a zero velocity stays zero whatever
        // the factor.
        if ((x != 0 || y != 0) && !panTiltFactor.isEmpty()) {
            const double f = ptz::factorValue(panTiltFactor);
            x = float(x * f);
            y = float(y * f);
        }
        if (z != 0 && !zoomFactor.isEmpty())
            z = float(z * ptz::factorValue(zoomFactor));
        // Each axis is limited to -100..100 before being written; for example a scaled pan of 130
        // is sent as 100.
        const int p = ptz::truncated(ptz::bounded(x, -100, 100));
        const int t = ptz::truncated(ptz::bounded(y, -100, 100));
        const int zz = ptz::truncated(ptz::bounded(z, -100, 100));
        sendContinuous(ch, QStringLiteral("<PTZData><pan>%1</pan><tilt>%2</tilt><zoom>%3</zoom></PTZData>")
                               .arg(p)
                               .arg(t)
                               .arg(zz)
                               .toUtf8());
        return 1;
    }
    // Zoom gestures and right clicks zoom at full speed: +100 for "zoomtelemax", -100 for anything
    // else. No stop is sent here. This test comes before the click test, so a right click never
    // becomes a positioning click.
    if (type.contains(QLatin1String("zoom"), Qt::CaseInsensitive) ||
        (type.contains(QLatin1String("clic"), Qt::CaseInsensitive) &&
         type.contains(QLatin1String("right"), Qt::CaseInsensitive))) {
        const int zz = type.contains(QLatin1String("zoomtelemax"), Qt::CaseInsensitive) ? 100 : -100;
        sendContinuous(ch, QStringLiteral("<PTZData><zoom>%1</zoom></PTZData>").arg(zz).toUtf8());
        return 1;
    }
    // Without a frame size a point cannot be placed on the camera's grid: such a click
    // or area is no gesture this camera knows, like any other unknown type.
    const bool sized = frameWidth >= 1 && frameHeight >= 1;
    const bool click = sized && type.contains(QLatin1String("clic"), Qt::CaseInsensitive);
    // When both words are present, "clic" wins over "area".
    const bool area = sized && !click && type.contains(QLatin1String("area"), Qt::CaseInsensitive);
    if (!click && !area) {
        log().warn(QStringLiteral("do PTZ :: unknown type ") + type);
        return 1;
    }
    // Picture pixels are scaled to the 0..255 grid. For example x=320 in a 640-wide frame gives
    // 127.5 before ptz::truncated.
    const int X = ptz::truncated(x * 255.0f / float(frameWidth));
    const int Y = ptz::truncated(y * 255.0f / float(frameHeight));
    if (click) {
        // The grid's y runs opposite to the picture's, so the top row (y=0) becomes 255. A click
        // sends a one-cell rectangle from its cell to the next one.
        sendPosition(ch, grid(X), 255 - grid(Y), next_cell(X), 255 - next_cell(Y));
        return 1;
    }
    // The far corner of the area is its origin plus its size, scaled the same way, and both
    // corners are clamped.
    const int X2 = ptz::truncated((x + float(areaWidth)) * 255.0f / float(frameWidth));
    const int Y2 = ptz::truncated((y + float(areaHeight)) * 255.0f / float(frameHeight));
    sendPosition(ch, grid(X), 255 - grid(Y), grid(X2), 255 - grid(Y2));
    return 1;
}
