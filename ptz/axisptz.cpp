/*
 * Drives an AXIS camera over HTTP: moves and server presets go as GET queries to the PTZ CGI and
 * its configuration CGI, and magnification goes as JSON POSTs to the optics interface. When a
 * probe is requested, the constructor first asks for optics capabilities and, unless that returns
 * valid JSON data, queries the PTZ position. Either path ends with driverReady and probeDone set,
 * capabilities reported once and any held request replayed. do_PTZ and do_Preset stamp a serial
 * and pass through admitted(). While the driver is not ready, still probing or not idle, the
 * request becomes the single pendingRequest, and flushPendingRequest replays it after a reply
 * reaches on_request_finished_ex. A held zero move also arms a 150 ms timer, and security_stop
 * then sends that stop unless a newer request has come in.
 */
#include "axisptz.h"

#include "ptzmath.h"
#include "zrlogger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace {

// Each logger is a function-local static, built once on first use and shared by every AxisPtz
// instance.
const ZRLogger& axisLog()
{
    static const ZRLogger l(QStringLiteral("AXIS"));
    return l;
}

const ZRLogger& ptzLog()
{
    static const ZRLogger l(QStringLiteral("AXIS PTZ"));
    return l;
}

const ZRLogger& opticsLog()
{
    static const ZRLogger l(QStringLiteral("AXIS OPTICS"));
    return l;
}

QStringList bodyLines(const QString& body)
{
    // Any run of CR and LF characters counts as one break, and SkipEmptyParts drops blank lines,
    // so "a\r\n\r\nb" gives ["a", "b"].
    static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
    return body.split(breaks, Qt::SkipEmptyParts);
}

bool isIntegerToken(const QString& token)
{
    // True only when the whole token parses as a 64-bit integer: "12" and "-3" pass, while "12a"
    // and "" do not. This choice selects the preset-number query parameters over the preset-name
    // ones.
    bool ok = false;
    token.toLongLong(&ok);
    return ok;
}

bool isHttpStatus(const QString& response, int status)
{
    // A prefix test on the response text: for status 401 it matches a response that begins with
    // "HTTP 401".
    return response.startsWith(QStringLiteral("HTTP %1").arg(status));
}

} // namespace

AxisPtz::AxisPtz(QString protocol, QString ip, QString port, QString user, QString password,
                 QString panTiltFactor, QString zoomFactor, QString channel, int probe, bool debug)
    : NativePTZInterface(protocol, ip, port, user, password, panTiltFactor, zoomFactor, channel, probe, debug)
{
    axisLog().info(QStringLiteral("CREATE ") + ip + QStringLiteral(" : ") + port);
    driverName = QStringLiteral("AXIS");
    // Any nonzero probe value asks for the probe.
    probeRequested = probe != 0;
    securityStopTimer = new QTimer(this);
    securityStopTimer->setSingleShot(true);
    connect(securityStopTimer, &QTimer::timeout, this, &AxisPtz::security_stop);
    // Queued, so replies are handled from the event loop after the send call has returned, never
    // re-entrantly inside sendGet or sendPost.
    connect(this, &NativePTZInterface::send_request_finished_ex, this, &AxisPtz::on_request_finished_ex,
            Qt::QueuedConnection);
    if (probeRequested) {
        startProbe();
    } else {
        // Without a probe, the camera is taken to have the PTZ CGI and no optics, and it is ready
        // at once. Any request held before this point is replayed immediately.
        ptzSupported = true;
        driverReady = true;
        probeDone = true;
        reportCapabilities();
        flushPendingRequest();
    }
}

QString AxisPtz::baseUrl() const
{
    return protocol + QStringLiteral("://") + ip + QLatin1Char(':') + port;
}

QString AxisPtz::probeLabel(const QString& name) const
{
    // Only requests sent before the first user command carry the "Probe:" prefix. After that, even
    // the probe's own queries go out unprefixed and their replies are handled as ordinary replies.
    return probeRequested && !userCommandIssued ? QStringLiteral("Probe:") + name : name;
}

QString AxisPtz::stripProbeLabel(const QString& command)
{
    // 6 is the length of "Probe:". The match ignores case, so "probe:X" is also stripped to "X".
    if (command.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive))
        return command.mid(6);
    return command;
}

int AxisPtz::presetChannel() const
{
    // A channel below 1 becomes 1, so preset URLs always name camera 1 or higher.
    return std::max(1, ptz::intValue(channel));
}

QString AxisPtz::capabilities()
{
    // The words are built in a fixed order. With both interfaces the result is "opticszoom, clic,
    // area, joystick, presets"; with neither it is an empty string.
    QStringList words;
    if (opticsSupported)
        words << QStringLiteral("opticszoom");
    if (ptzSupported)
        words << QStringLiteral("clic") << QStringLiteral("area") << QStringLiteral("joystick")
              << QStringLiteral("presets");
    return words.join(QStringLiteral(", "));
}

// ---- optics requests ----

QByteArray AxisPtz::opticsRequestBody(const QString& method, const QJsonObject& params)
{
    // The members' documented order (apiVersion, context, method, params) is also the
    // order in which QJsonObject writes its keys.
    QJsonObject body{{QStringLiteral("apiVersion"), QStringLiteral("1.2")},
                     {QStringLiteral("context"), QStringLiteral("zrcore")},
                     {QStringLiteral("method"), method}};
    // The params member is left out when empty, so a getCapabilities body has only the three fixed
    // keys.
    if (!params.isEmpty())
        body.insert(QStringLiteral("params"), params);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void AxisPtz::sendOptics(const QString& label, const QString& method, const QJsonObject& params)
{
    // The label goes into command so the reply can be routed by name. Unlike PTZ and preset
    // requests, optics requests do not clear idle.
    command = label;
    sendPost(opticsUrl(), opticsRequestBody(method, params), QStringLiteral("application/json"),
             PtzHeaders{{QStringLiteral("Accept"), QStringLiteral("application/json")},
                        {QStringLiteral("User-Agent"), QStringLiteral("ZRCore")}});
}

void AxisPtz::probeOpticsCapabilities()
{
    sendOptics(probeLabel(QStringLiteral("OpticsGetCapabilities")), QStringLiteral("getCapabilities"),
               QJsonObject());
}

void AxisPtz::queryOpticsCapabilities()
{
    sendOptics(probeLabel(QStringLiteral("OpticsGetCapabilities2")), QStringLiteral("getCapabilities"),
               QJsonObject());
}

void AxisPtz::queryOptics()
{
    sendOptics(probeLabel(QStringLiteral("OpticsGetOptics")), QStringLiteral("getOptics"), QJsonObject());
}

void AxisPtz::setMagnification(double m)
{
    // Setting this flag stops probeLabel from prefixing later optics queries.
    userCommandIssued = true;
    const QJsonObject optic{{QStringLiteral("magnification"), m},
                            {QStringLiteral("opticsId"), QStringLiteral("0")}};
    sendOptics(QStringLiteral("OpticsSetMagnification"), QStringLiteral("setMagnification"),
               QJsonObject{{QStringLiteral("optics"), QJsonArray{optic}}});
}

double AxisPtz::clampMagnification(double value, double maxMag)
{
    // The lower bound is always 1. The upper bound applies only when a maximum above 1 is known.
    // For example, 0.5 becomes 1, and 12 with maximum 10 becomes 10, while 12 with maximum 0 stays
    // 12.
    if (value < 1)
        value = 1;
    if (maxMag > 1 && value > maxMag)
        value = maxMag;
    return value;
}

// ---- probe ----

void AxisPtz::startProbe()
{
    probeDone = false;
    // PTZ support is cleared here so that only a successful PTZ probe step can set it again.
    ptzSupported = false;
    if (debug)
        axisLog().info(QStringLiteral("start probe :: get optics capabilities"));
    probeOpticsCapabilities();
}

void AxisPtz::probePtzPosition()
{
    command = probeLabel(QStringLiteral("PtzQueryPosition"));
    // This is the second probe step. It does not clear idle, so no user request is sent alongside
    // it.
    sendGet(ptzUrl() + QStringLiteral("?query=position"));
}

void AxisPtz::concludeProbe()
{
    // Marking the driver ready before flushing lets the held request pass admitted().
    driverReady = true;
    probeDone = true;
    reportCapabilities();
    flushPendingRequest();
}

void AxisPtz::handleProbeStep(int status, const QString& step, const QString& response)
{
    const bool html = isHtmlResponse(response);
    // Credentials count as refused when an HTML page carries an unauthorized marker, or when a
    // failed transfer (negative status) returns text beginning "HTTP 401".
    const bool unauthorized =
        (html && isUnauthorizedHtml(response)) || (status < 0 && isHttpStatus(response, 401));
    if (step.compare(QLatin1String("OpticsGetCapabilities"), Qt::CaseInsensitive) == 0) {
        QJsonObject data;
        // The optics probe succeeds only with status 1, a non-HTML body and a JSON reply holding a
        // data object. In that case the probe ends here and ptzSupported stays false, so later
        // pan, tilt, click and area requests are refused and only zoom works.
        if (status == 1 && !html && parseOpticsReply(response, &data, nullptr)) {
            probeDone = true;
            opticsSupported = true;
            driverReady = true;
            axisLog().info(QStringLiteral("probe :: opticscontrol supported"));
            reportCapabilities();
            // These follow-up queries fetch the maximum and current magnification. probeDone is
            // already true, so their replies take the ordinary path even when they carry the
            // "Probe:" prefix.
            queryOpticsCapabilities();
            queryOptics();
            flushPendingRequest();
            return;
        }
        // Whatever else came back (an error page, a refusal, nothing at all), the PTZ
        // CGI still decides: a probe that stopped here would hold every request for ever.
        if ((html && !unauthorized) || isHttpStatus(response, 404))
            axisLog().warn(
                QStringLiteral("opticscontrol probe returned HTML/404 -> fallback to ptz.cgi probe"));
        probePtzPosition();
        return;
    }

    // PTZ step: every outcome concludes the probe.
    if (unauthorized) {
        axisLog().error(QStringLiteral("unauthorized response for ") + step);
        emit status_message(-2, QStringLiteral("Auth"), QStringLiteral("401 Unauthorized"), driverName);
    } else if (status < 0) {
        axisLog().warn(QStringLiteral("probe :: no opticscontrol / no ptz.cgi"));
    } else if (response.trimmed().isEmpty()) {
        axisLog().warn(QStringLiteral("probe :: ptz.cgi returned an empty reply"));
    } else if (html) {
        axisLog().warn(QStringLiteral("probe :: ptz.cgi returned HTML"));
    } else if (response.contains(QLatin1String("Error"), Qt::CaseInsensitive) ||
               response.contains(QLatin1String("404"))) {
        axisLog().warn(QStringLiteral("probe :: ptz.cgi returned error-like text"));
    } else {
        ptzSupported = true;
        axisLog().info(QStringLiteral("probe :: ptz.cgi supported"));
    }
    concludeProbe();
}

void AxisPtz::reportCapabilities()
{
    // Only the first call emits. Later calls, such as the one after the maximum magnification
    // arrives, send nothing.
    if (capabilitiesReported)
        return;
    capabilitiesReported = true;
    if (opticsSupported)
        emit status_message(1, QStringLiteral("Capabilities"),
                            QStringLiteral("AXIS capabilities: OPTICS (zoom)"), driverName);
    else if (ptzSupported)
        emit status_message(1, QStringLiteral("Capabilities"), capabilities(), driverName);
    else
        emit status_message(-1, QStringLiteral("Capabilities"), QStringLiteral("no PTZ/optics"), driverName);
}

// ---- requests ----

bool AxisPtz::admitted() const
{
    // All three must hold: the driver is ready, no probe is still running, and no PTZ or preset
    // request is in flight.
    return driverReady && (!probeRequested || probeDone) && idle;
}

void AxisPtz::deferPtz(const PendingPtzRequest& request)
{
    if (debug)
        axisLog().info(QStringLiteral("do_PTZ queued (init/probe/busy). type=") + request.type);
    // Only one request is held, and the latest wins: this overwrites any earlier held move or
    // preset.
    pendingRequest = request;
    // Only an all-zero request, a stop, arms the timer, and only when the timer is idle. If it is
    // already running, it keeps the earlier stop's serial. When it fires, security_stop then sees
    // a newer serial and leaves the held stop to flushPendingRequest.
    if (request.x == 0 && request.y == 0 && request.z == 0 && !securityStopTimer->isActive()) {
        securityStopSerial = request.serial;
        securityStopTimer->start(150);
    }
}

int AxisPtz::do_PTZ(QString type, bool zoomOnly, float x, float y, float z, int frameWidth, int frameHeight,
                    int channel, int areaWidth, int areaHeight)
{
    // Each caller request gets the next serial, and its channel is raised to at least 1.
    PendingPtzRequest r{
        type,       zoomOnly,       x, y, z, frameWidth, frameHeight, std::max(1, channel), areaWidth,
        areaHeight, ++requestSerial};
    return doPtz(r, true);
}

// Returns 1 when the request is sent, held or ignored, and -1 when it is refused. Replays and the
// safety stop pass fromUser false.
int AxisPtz::doPtz(const PendingPtzRequest& r, bool fromUser)
{
    if (!admitted()) {
        deferPtz(r);
        return 1;
    }
    // Anything held that is not newer than this request goes with it: the safety stop
    // can send the held stop itself (its timer may fire before the queued reply that
    // would flush it), and that held copy must not be sent a second time.
    if (fromUser || (pendingRequest && pendingRequest->serial <= r.serial))
        pendingRequest.reset();
    if (r.serial >= securityStopSerial)
        securityStopTimer->stop(); // the held stop goes now, or a newer request replaces it
    // Setting this flag stops probe labelling for all later requests.
    userCommandIssued = true;
    const QString& type = r.type;
    float x = r.x, y = r.y, z = r.z;

    // With optics, zoom is relative to the last known magnification. With maximum 10, span is 9
    // and step is max(0.05, 0.18) = 0.18, so z = 50 from magnification 2 gives 2 + 0.18 × 0.5 =
    // 2.09. With an unknown maximum, span is 10 and step is 0.2. The target is stored before the
    // camera answers.
    if (opticsSupported && (r.zoomOnly || type.contains(QLatin1String("zoom"), Qt::CaseInsensitive))) {
        if (z == 0)
            return 1;
        // The zoom factor scales z and the result is bounded to ±100. A z that becomes 0 sends
        // nothing.
        if (!zoomFactor.isEmpty())
            z = float(ptz::bounded(ptz::factorValue(zoomFactor) * z, -100, 100));
        if (z == 0)
            return 1;
        const double current = magnificationKnown ? currentMagnification : 1.0;
        const double span = maxMagnification > 1 ? maxMagnification - 1 : 10;
        const double step = std::max(0.05, span * 0.02);
        const double target = clampMagnification(current + step * double(z) / 100.0, maxMagnification);
        currentMagnification = target;
        magnificationKnown = true;
        setMagnification(target);
        return 1;
    }
    if (!ptzSupported) {
        emit status_message(-2, type, QStringLiteral("AXIS: PTZ not supported on this camera"), driverName);
        ptzLog().warn(QStringLiteral("PTZ not supported on this camera"));
        return -1;
    }

    const int C = std::max(1, r.channel);
    const int W = r.frameWidth, H = r.frameHeight;
    QString query;
    // The type tests are case-sensitive here and are checked in order, so a ContinuousMove type
    // never reaches the zoom or click branches. Pan, tilt and zoom speeds are scaled by their
    // factors, bounded to ±100 and truncated before formatting.
    if (type.contains(QLatin1String("ContinuousMove"))) {
        if ((x != 0 || y != 0) && !panTiltFactor.isEmpty()) {
            const double f = ptz::factorValue(panTiltFactor);
            x = float(ptz::bounded(f * x, -100, 100));
            y = float(ptz::bounded(f * y, -100, 100));
        }
        if (z != 0 && !zoomFactor.isEmpty())
            z = float(ptz::bounded(ptz::factorValue(zoomFactor) * z, -100, 100));
        query = QStringLiteral("continuouspantiltmove=%1,%2&continuouszoommove=%3&camera=%4")
                    .arg(ptz::truncated(x))
                    .arg(ptz::truncated(y))
                    .arg(ptz::truncated(z))
                    .arg(C);
    } else if (type.contains(QLatin1String("zoom")) ||
               (type.contains(QLatin1String("clic")) && type.contains(QLatin1String("right")))) {
        // Only a type containing "zoomtelemax" sends zoom=9999. Every other zoom type and any
        // right click sends zoom=0.
        query = (type.contains(QLatin1String("zoomtelemax")) ? QStringLiteral("zoom=9999")
                                                             : QStringLiteral("zoom=0")) +
                QStringLiteral("&imagewidth=%1&imageheight=%2&camera=%3").arg(W).arg(H).arg(C);
    } else if (type.contains(QLatin1String("clic")) && !type.contains(QLatin1String("right")) && W > 0 &&
               H > 0) {
        query = QStringLiteral("center=%1,%2&imagewidth=%3&imageheight=%4&camera=%5")
                    .arg(ptz::truncated(x))
                    .arg(ptz::truncated(y))
                    .arg(W)
                    .arg(H)
                    .arg(C);
    } else if (type.contains(QLatin1String("area"))) {
        if (W <= 0 || H <= 0) {
            // The camera scales the area by the image size: without one there is no area.
            ptzLog().warn(QStringLiteral("no frame size, area refused"));
            return -1;
        }
        query = QStringLiteral("areazoom=%1,%2,%3&imagewidth=%4&imageheight=%5&camera=%6")
                    .arg(ptz::truncated(x))
                    .arg(ptz::truncated(y))
                    .arg(ptz::truncated(z))
                    .arg(W)
                    .arg(H)
                    .arg(C);
    } else {
        ptzLog().warn(QStringLiteral("unknown / unsupported type ") + type);
        // An unrecognised type is logged and dropped. It still returns 1 and nothing is sent.
        return 1;
    }
    command = QStringLiteral("PTZ:%1").arg(type);
    // The driver is now busy, so requests arriving before the reply are held.
    idle = false;
    sendGet(ptzUrl() + QLatin1Char('?') + query);
    return 1;
}

int AxisPtz::do_Preset(QString action, QString tokenOrNumber, QString name)
{
    // The serial is bumped so that a held stop or safety stop from before this preset counts as
    // stale. The preset itself carries the serial only if it gets held.
    ++requestSerial;
    return doPreset(action, tokenOrNumber, name, true);
}

int AxisPtz::doPreset(const QString& actionIn, const QString& tokenIn, const QString& name, bool fromUser)
{
    if (!admitted()) {
        if (debug)
            axisLog().info(QStringLiteral("do_Preset queued (init/probe/busy). action=") + actionIn);
        // A held preset is stored as a pseudo-request typed "PRESET:<action>", with its arguments
        // in separate fields. Like a move, it replaces whatever was held, but it never arms the
        // safety timer.
        PendingPtzRequest r;
        r.type = QStringLiteral("PRESET:%1").arg(actionIn);
        r.serial = requestSerial;
        pendingRequest = r;
        pendingPresetAction = actionIn;
        pendingPresetToken = tokenIn;
        pendingPresetName = name;
        return 1;
    }
    // Support is checked only after admission, so a preset held during the probe is refused when
    // it is replayed.
    if (!ptzSupported) {
        emit status_message(-2, actionIn, QStringLiteral("AXIS: PTZ/presets not supported on this camera"),
                            driverName);
        return -1;
    }
    // A replayed preset (fromUser false) neither clears the held slot nor stops the safety timer.
    if (fromUser)
        pendingRequest.reset();
    if (requestSerial >= securityStopSerial && fromUser)
        securityStopTimer->stop();
    userCommandIssued = true;
    const QString action = actionIn.trimmed();
    const QString token = tokenIn.trimmed();
    const int C = presetChannel();
    const QString camera = QStringLiteral("&camera=%1").arg(C);
    auto is = [&action](const char* name) {
        return action.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    // A numeric token selects the "no" parameters; anything else is sent percent-encoded as a
    // name. For example, "3" gives gotoserverpresetno=3, and "Door 1" gives
    // gotoserverpresetname=Door%201.
    const bool numeric = isIntegerToken(token);
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));

    QString url;
    QString label;
    QString emptyMessage;
    // Listing and goto use the PTZ CGI, while storing and removing use the configuration CGI.
    if (is("ListPresets")) {
        label = QStringLiteral("ListPresets");
        url = ptzUrl() + QStringLiteral("?query=presetposcam") + camera;
    } else if (is("GotoPreset")) {
        label = QStringLiteral("GotoPreset");
        emptyMessage = QStringLiteral("AXIS: missing preset token or name");
        url = ptzUrl() + QLatin1Char('?') +
              (numeric ? QStringLiteral("gotoserverpresetno=") + token
                       : QStringLiteral("gotoserverpresetname=") + encoded) +
              camera;
    } else if (is("SetPreset")) {
        label = QStringLiteral("SetPreset");
        emptyMessage = QStringLiteral("AXIS: missing preset name or number");
        url = ptzConfigUrl() + QLatin1Char('?') +
              (numeric ? QStringLiteral("setserverpresetno=") + token
                       : QStringLiteral("setserverpresetname=") + encoded) +
              camera;
    } else if (is("RemovePreset")) {
        label = QStringLiteral("RemovePreset");
        emptyMessage = QStringLiteral("AXIS: missing preset token or name");
        url = ptzConfigUrl() + QLatin1Char('?') +
              (numeric ? QStringLiteral("removeserverpresetno=") + token
                       : QStringLiteral("removeserverpresetname=") + encoded) +
              camera;
    } else {
        emit status_message(-2, QStringLiteral("Preset"),
                            QStringLiteral("AXIS: unsupported preset action: %1").arg(action), driverName);
        return -1;
    }
    // The action is checked before the token, so an unknown action is reported as unsupported even
    // without a token. Listing is the only action allowed with an empty token.
    if (label != QLatin1String("ListPresets") && token.isEmpty()) {
        emit status_message(-2, label, emptyMessage, driverName);
        return -1;
    }
    command = label;
    idle = false;
    sendGet(url);
    return 1;
}

void AxisPtz::flushPendingRequest()
{
    // The held request is copied and cleared before the replay. Because the replay goes back
    // through admitted(), a replay that still cannot go is held again.
    if (!pendingRequest || !driverReady || !idle)
        return;
    const PendingPtzRequest r = *pendingRequest;
    pendingRequest.reset();
    if (debug)
        axisLog().info(QStringLiteral("flushing pending PTZ request: ") + r.type);
    userCommandIssued = true;
    if (r.type.startsWith(QLatin1String("PRESET:"), Qt::CaseInsensitive)) {
        // The preset arguments are copied out and cleared, so a later preset held during this
        // replay does not inherit them.
        const QString action = pendingPresetAction, token = pendingPresetToken, name = pendingPresetName;
        pendingPresetAction.clear();
        pendingPresetToken.clear();
        pendingPresetName.clear();
        doPreset(action, token, name, false);
    } else {
        doPtz(r, false);
    }
}

// The stop carries the newest serial, so doPtz drops any held request at or below it instead of
// sending it later. If the driver is still busy, deferPtz holds the stop again and rearms the
// timer with the same serial, retrying every 150 ms.
void AxisPtz::security_stop()
{
    // A request made after the stop that armed this timer supersedes it.
    if (securityStopSerial != requestSerial)
        return;
    PendingPtzRequest stop{
        QStringLiteral("ContinuousMove"), false, 0, 0, 0, -1, -1, 1, -1, -1, requestSerial};
    doPtz(stop, false);
}

// ---- replies ----

void AxisPtz::on_request_finished_ex(int status, QString command, QString response)
{
    // Replies are matched on the label without its probe prefix, so "Probe:OpticsGetOptics" is
    // handled as OpticsGetOptics.
    const QString L = stripProbeLabel(command);
    if (debug)
        axisLog().info(
            QStringLiteral("handle_response :: status=%1 cmd=%2 resp=%3").arg(status).arg(command, response));

    // Only the two probe-step labels, still carrying their "Probe:" prefix while the probe is
    // unfinished, go to handleProbeStep.
    const bool probeStep =
        probeRequested && !probeDone && command.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive) &&
        (L == QLatin1String("OpticsGetCapabilities") || L == QLatin1String("PtzQueryPosition"));
    if (probeStep) {
        handleProbeStep(status, L, response);
        return;
    }
    // A failed transfer with no body is reported and returns without replaying the held request.
    if (status < 0 && response.isEmpty()) {
        axisLog().error(QStringLiteral("transport error for ") + L);
        emit status_message(-2, L, QStringLiteral("Transport error"), driverName);
        return;
    }
    // An HTML page is treated as an error whatever the status.
    if (isHtmlResponse(response)) {
        if (isUnauthorizedHtml(response)) {
            axisLog().error(QStringLiteral("unauthorized HTML response for ") + L);
            emit status_message(-2, QStringLiteral("Auth"), QStringLiteral("401 Unauthorized"), driverName);
        } else {
            axisLog().error(QStringLiteral("HTML error response for ") + L);
            emit status_message(-2, L, QStringLiteral("HTTP/HTML error response"), driverName);
        }
        flushPendingRequest();
        return;
    }
    // Status 1 with an empty body counts as success. Only store and remove presets emit a message
    // on this path.
    if (status == 1 && response.trimmed().isEmpty()) {
        // A 204 is how the camera acknowledges most commands: the held request goes now.
        if (L.compare(QLatin1String("SetPreset"), Qt::CaseInsensitive) == 0)
            emit status_message(1, QStringLiteral("SetPreset"), QStringLiteral("AXIS preset set OK"),
                                driverName);
        else if (L.compare(QLatin1String("RemovePreset"), Qt::CaseInsensitive) == 0)
            emit status_message(1, QStringLiteral("RemovePreset"), QStringLiteral("AXIS preset remove OK"),
                                driverName);
        flushPendingRequest();
        return;
    }
    // Any other non-success status produces no message; it only lets the held request go.
    if (status != 1) {
        flushPendingRequest();
        return;
    }
    if (L.startsWith(QLatin1String("Optics"), Qt::CaseInsensitive)) {
        QJsonObject data;
        QString error;
        if (!parseOpticsReply(response, &data, &error)) {
            opticsLog().error(L + QStringLiteral(" failed :: ") + error);
            emit status_message(-2, L, QStringLiteral("AXIS optics failed: ") + error, driverName);
            flushPendingRequest();
            return;
        }
        const QJsonArray optics = data.value(QLatin1String("optics")).toArray();
        const QJsonObject first = optics.isEmpty() ? QJsonObject() : optics.first().toObject();
        // A missing or zero maximum leaves clampMagnification applying only its lower bound of 1.
        if (L == QLatin1String("OpticsGetCapabilities2")) {
            if (first.contains(QLatin1String("maxMagnification"))) {
                maxMagnification = first.value(QLatin1String("maxMagnification")).toDouble(0);
                opticsLog().info(QStringLiteral("maxMagnification=") +
                                 QString::number(maxMagnification, 'g', 6));
            }
            reportCapabilities();
            flushPendingRequest();
            return;
        }
        if (L == QLatin1String("OpticsGetOptics")) {
            if (first.contains(QLatin1String("magnification"))) {
                currentMagnification = clampMagnification(
                    first.value(QLatin1String("magnification")).toDouble(0), maxMagnification);
                magnificationKnown = true;
                opticsLog().info(QStringLiteral("current magnification=") +
                                 QString::number(currentMagnification, 'g', 6));
            }
            flushPendingRequest();
            return;
        }
        // After a set command, the current magnification is read back, and the reply to that read
        // flushes the held request.
        if (L == QLatin1String("OpticsSetMagnification")) {
            queryOptics();
            return;
        }
    }
    auto is = [&L](const char* name) { return L.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    // A text reply is an error when any line starts with "Error" or "NG". Otherwise each preset
    // action reports success, and listing also emits the parsed presets.
    if (is("ListPresets") || is("GotoPreset") || is("SetPreset") || is("RemovePreset")) {
        QString error;
        const QString action = is("ListPresets")  ? QStringLiteral("ListPresets")
                               : is("GotoPreset") ? QStringLiteral("GotoPreset")
                               : is("SetPreset")  ? QStringLiteral("SetPreset")
                                                  : QStringLiteral("RemovePreset");
        if (findTextError(response, &error)) {
            emit status_message(-2, action, error, driverName);
        } else if (action == QLatin1String("ListPresets")) {
            const QVector<PresetInfo> presets = parsePresetList(response);
            emit presetsListed(presets, QString());
            emit status_message(1, action, QStringLiteral("AXIS presets listed (%1)").arg(presets.size()),
                                driverName);
        } else if (action == QLatin1String("GotoPreset")) {
            emit status_message(1, action, QStringLiteral("AXIS preset goto OK"), driverName);
        } else if (action == QLatin1String("SetPreset")) {
            emit status_message(1, action, QStringLiteral("AXIS preset set OK"), driverName);
        } else {
            emit status_message(1, action, QStringLiteral("AXIS preset remove OK"), driverName);
        }
    }
    // Replies to PTZ moves and other labels end up here, releasing any held request.
    flushPendingRequest();
}

// ---- body rules ----

bool AxisPtz::isHtmlResponse(const QString& body)
{
    // Leading whitespace is ignored. Only a doctype or an opening html tag counts, so a body
    // starting with "<body>" is not treated as HTML.
    const QString t = body.trimmed();
    return !t.isEmpty() && (t.startsWith(QLatin1String("<!DOCTYPE HTML"), Qt::CaseInsensitive) ||
                            t.startsWith(QLatin1String("<html"), Qt::CaseInsensitive));
}

bool AxisPtz::isUnauthorizedHtml(const QString& body)
{
    // Each marker is searched for anywhere in the body, ignoring case.
    for (const char* marker : {"401 Unauthorized", "<h1>Unauthorized</h1>", "wrong credentials",
                               "credentials required", "not authorized"}) {
        if (body.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool AxisPtz::findTextError(const QString& body, QString* error)
{
    const QString t = body.trimmed();
    if (t.isEmpty())
        return false;
    // Any matching line makes the whole trimmed body the error text. For example, "OK\nError: bad"
    // returns true with that full text. A line of exactly "NG" matches, while "NGX" does not.
    for (const QString& raw : bodyLines(t)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Error"), Qt::CaseInsensitive) ||
            line.startsWith(QLatin1String("NG:"), Qt::CaseInsensitive) ||
            line.compare(QLatin1String("NG"), Qt::CaseInsensitive) == 0) {
            if (error)
                *error = t;
            return true;
        }
    }
    return false;
}

bool AxisPtz::parseOpticsReply(const QString& body, QJsonObject* data, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("Invalid JSON"));
    const QJsonObject root = doc.object();
    // An "error" member that is an object or any non-null value fails the reply. An explicit
    // "error": null is accepted.
    if (root.contains(QLatin1String("error"))) {
        const QJsonValue e = root.value(QLatin1String("error"));
        if (e.isObject()) {
            const QString message = e.toObject().value(QLatin1String("message")).toString();
            return fail(message.isEmpty() ? QStringLiteral("Axis JSON error") : message);
        }
        if (!e.isNull())
            return fail(QStringLiteral("Axis JSON error"));
    }
    const QJsonValue d = root.value(QLatin1String("data"));
    // For example, {"data":{}} succeeds with an empty data object, while {"data":[]} fails.
    if (!d.isObject())
        return fail(QStringLiteral("No data field"));
    if (data)
        *data = d.toObject();
    return true;
}

QVector<NativePTZInterface::PresetInfo> AxisPtz::parsePresetList(const QString& body)
{
    // The match is made on each trimmed line. "presetposno3=Door" gives "3" and "Door" followed by
    // an empty string, and "presetposno4=" gives an empty name.
    static const QRegularExpression line(QStringLiteral("^presetposno(\\d+)=(.*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    QVector<PresetInfo> presets;
    for (const QString& raw : bodyLines(body)) {
        const QRegularExpressionMatch m = line.match(raw.trimmed());
        if (m.hasMatch())
            presets.append({m.captured(1).trimmed(), m.captured(2).trimmed(), QString()});
    }
    return presets;
}
