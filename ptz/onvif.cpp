/*
 * Drives a camera through ONVIF SOAP services. Each request is an envelope with a security header
 * from buildSecurityHeader, POSTed through the base worker, and each reply comes back into
 * handle_response through send_request_finished_ex. Construction starts a chain:
 * GetSystemDateAndTime, then GetServices (or GetCapabilities), GetProfiles on the chosen
 * Media1/Media2 service, GetVideoSources when needed, GetNodes, GetPresets and GetStatus. With
 * probing enabled, chainStep advances it by probe_step (1 to 8, 9 on failure); otherwise
 * directDispatch follows the same order by reply name. Until ready() holds, moves, presets and
 * focus calls are kept as one pending request, which is replayed when Init is reported. A loaded
 * probe cache makes the chain stop after the clock step.
 */
#include "onvif.h"

#include "onvifsoap.h"
#include "ptzmath.h"
#include "zrlogger.h"

#include <QJsonDocument>
#include <QTimer>
#include <QXmlStreamReader>

using namespace onvif;

namespace {

const ZRLogger& log()
{
    static const ZRLogger l(QStringLiteral("ONVIF"));
    return l;
}

QString num(double v)
{
    // Six significant digits are kept; for example 0.123456789 is written "0.123457" and 1e-7
    // "1e-07".
    return QString::number(v, 'g', 6);
}

// <Name xmlns="ns">content</Name>, the content already escaped.
QString element(const QString& name, const QString& ns, const QString& content)
{
    // The name fills both the opening and the closing tag; the content is inserted as it is.
    return QStringLiteral("<%1 xmlns=\"%2\">%3</%1>").arg(name, ns, content);
}

QString vector(const char* name, const QString& x, const QString& y = QString())
{
    // x, and y when given, are escaped as attribute values. A null y (the default) leaves the y
    // attribute out, as Zoom vectors need; for example vector("PanTilt", "0.5", "-0.2") gives
    // <PanTilt x="0.5" y="-0.2" xmlns="..."/>.
    QString attrs = QStringLiteral("x=\"%1\"").arg(xmlEscaped(x));
    if (!y.isNull())
        attrs += QStringLiteral(" y=\"%1\"").arg(xmlEscaped(y));
    return QStringLiteral("<%1 %2 xmlns=\"%3\"/>").arg(QLatin1String(name), attrs, kSchemaNs);
}

} // namespace

Onvif::Onvif(QString protocol, QString ip, QString port, QString user, QString password,
             QString panTiltFactor, QString zoomFactor, QString channel, int probe, bool debug)
    : NativePTZInterface(protocol, ip, port, user, password, panTiltFactor, zoomFactor, channel, probe, debug)
{
    driverName = QStringLiteral("ONVIF");
    probe_enabled = probe != 0;
    // The parser is owned by this object and deleted in the destructor. ptz_config comes from its
    // results.
    parser = new DomParser();
    log().info(QStringLiteral("CREATE :: ") + ip + QLatin1Char(':') + port + QStringLiteral(" / ") + user);
    // Every reply and every failure of this driver, whatever its label, goes through
    // handle_response.
    connect(this, &NativePTZInterface::send_request_finished_ex, this, &Onvif::handle_response);
    // The chain starts at once, with the clock request; its reply sets camera_utc, which
    // createdTime uses for every later security header.
    probing = true;
    probe_step = 1;
    sendGetSystemDateAndTime();
}

Onvif::~Onvif()
{
    delete parser;
}

// ---- message recipe ----

QString Onvif::createdTime() const
{
    // Once the camera's clock is known, cameraCreatedTime derives the time from it and from the
    // local moment it was read; before that, local UTC is used.
    if (!camera_utc.isEmpty())
        return cameraCreatedTime(camera_utc, clock_sync_local);
    return QDateTime::currentDateTimeUtc().toString(kUtcFormat);
}

void Onvif::sendSoap(const QString& url, const QString& actionUri, const QString& body,
                     const QString& urlLine, const QString& label)
{
    const QByteArray envelope =
        buildEnvelope(buildSecurityHeader(user, password, createdTime()), body.toUtf8());
    if (debug) {
        log().info(urlLine + url);
        log().info(loggableEnvelope(envelope));
    }
    // The label must be set just before the post, because send copies command into the job; the
    // reply comes back under this label.
    command = label;
    sendPost(url, envelope, soapContentType(actionUri), PtzHeaders());
}

void Onvif::sendGetSystemDateAndTime()
{
    const QString url = fixServiceUrl(protocol, ip, port, QStringLiteral("device_service"));
    // This envelope is written by hand and carries no security header, unlike those made by
    // sendSoap.
    const QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                        "<s:Envelope xmlns:s=\"%1\">\n"
                                        "  <s:Body>\n"
                                        "    <GetSystemDateAndTime xmlns=\"%2\"/>\n"
                                        "  </s:Body>\n"
                                        "</s:Envelope>")
                             .arg(kSoapEnvelopeNs, kDeviceNs);
    if (debug) {
        log().info(QStringLiteral("GetSystemDateAndTime :: url=") + url);
        log().info(body);
    }
    // commandLabel adds "Probe:" while probing is on and no user command has been sent, which
    // routes the reply through the probe checks.
    command = commandLabel(QStringLiteral("GetSystemDateAndTime"));
    sendPost(url, body.toUtf8(), soapContentType(kDeviceNs + QStringLiteral("/GetSystemDateAndTime")),
             PtzHeaders());
}

QString Onvif::deviceServiceUrl() const
{
    return QStringLiteral("%1://%2:%3/onvif/device_service").arg(protocol, ip, port);
}

// ---- device, media and PTZ-query requests ----

void Onvif::get_onvif_action(const QString& address, const QString& actionName)
{
    if (debug)
        log().info(QStringLiteral("get_onvif_action :: ") + address + QStringLiteral(" :: ") + actionName);
    // A relative address such as "device_service" is completed against the configured device; see
    // normalizeServiceUrl.
    const QString url = normalizeServiceUrl(address);
    QString ns;
    QString body;
    // Each known action picks its namespace and body; namespace plus "/" plus the action name
    // becomes the SOAP action in the content type.
    if (actionName == QLatin1String("GetSystemDateAndTime")) {
        ns = kDeviceNs;
        body = QStringLiteral("<GetSystemDateAndTime xmlns=\"%1\"/>").arg(ns);
    } else if (actionName == QLatin1String("GetCapabilities")) {
        ns = kDeviceNs;
        body = element(QStringLiteral("GetCapabilities"), ns, QStringLiteral("<Category>All</Category>"));
    } else if (actionName == QLatin1String("GetServices")) {
        ns = kDeviceNs;
        body = element(QStringLiteral("GetServices"), ns,
                       QStringLiteral("<IncludeCapability>false</IncludeCapability>"));
    } else if (actionName == QLatin1String("GetDeviceInformation")) {
        ns = kDeviceNs;
        body = QStringLiteral("<GetDeviceInformation xmlns=\"%1\"/>").arg(ns);
    } else if (actionName == QLatin1String("GetVideoSources")) {
        ns = kMedia1Ns;
        body = QStringLiteral("<GetVideoSources xmlns=\"%1\"/>").arg(ns);
    } else if (actionName == QLatin1String("GetProfiles")) {
        // Media2 profiles are requested with a prefixed tr2 element in the Media2 namespace,
        // Media1 profiles with a plain one.
        if (media_flavor == 2) {
            ns = kMedia2Ns;
            body = QStringLiteral("<tr2:GetProfiles xmlns:tr2=\"%1\"/>").arg(ns);
        } else {
            ns = kMedia1Ns;
            body = QStringLiteral("<GetProfiles xmlns=\"%1\"/>").arg(ns);
        }
    } else if (actionName == QLatin1String("GetNodes")) {
        ns = kPtzNs;
        body = QStringLiteral("<GetNodes xmlns=\"%1\"/>").arg(ns);
    } else if (actionName == QLatin1String("GetScopes")) {
        ns = kDeviceNs;
        body = QStringLiteral("<GetScopes xmlns=\"%1\"/>").arg(ns);
    } else {
        // An unknown action sends nothing, so no reply follows.
        log().warn(QStringLiteral("get_onvif_action :: unknown command: ") + actionName);
        return;
    }
    sendSoap(url, ns + QLatin1Char('/') + actionName, body, QStringLiteral("get_onvif_action :: url="),
             commandLabel(actionName));
}

void Onvif::action(const QString& commandName, const QString& token)
{
    if (debug)
        log().info(QStringLiteral("action :: ") + commandName + QStringLiteral(" : ") + token);
    // The token is escaped once here; every body below uses the escaped form.
    const QString t = xmlEscaped(token);
    QString address, operation, ns = kPtzNs, body;
    // The "GetNodes" command asks for one node (GetNode) by its token; the chain passes the first
    // node.
    if (commandName == QLatin1String("GetNodes")) {
        address = ptzServiceUrl();
        operation = QStringLiteral("GetNode");
        body = element(operation, ns, QStringLiteral("<NodeToken>%1</NodeToken>").arg(t));
    } else if (commandName == QLatin1String("GetPresets") || commandName == QLatin1String("GetStatus")) {
        address = ptzServiceUrl();
        operation = commandName;
        body = element(operation, ns, QStringLiteral("<ProfileToken>%1</ProfileToken>").arg(t));
    } else if (commandName == QLatin1String("GetVideoEncoderConfiguration") ||
               commandName == QLatin1String("GetVideoEncoderConfigurationOptions")) {
        // The encoder requests exist only for Media1. Their address is the Media1 entry, and their
        // elements carry the trt prefix.
        if (media_flavor != 1) {
            log().warn(commandName + QStringLiteral(" is currently Media1-only in this phase"));
            return;
        }
        ns = kMedia1Ns;
        address = services_dictionnary.value(kMedia1Ns);
        operation = commandName;
        body = QStringLiteral(
                   "<trt:%1 xmlns:trt=\"%2\"><trt:ConfigurationToken>%3</trt:ConfigurationToken></trt:%1>")
                   .arg(commandName, ns, t);
    } else {
        log().warn(QStringLiteral("action :: unknown command: ") + commandName);
        return;
    }
    // A refused GetPresets also drops the pending preset listing, so that a later GetPresets reply
    // is not published as its answer.
    auto refuse = [this, &commandName](const QString& line, const QString& fault) {
        log().error(line + commandName);
        if (commandName == QLatin1String("GetPresets")) {
            presets_requested = false;
            presets_profile_token.clear();
        }
        emit status_message(-2, commandName, fault, driverName);
    };
    // An address of blanks counts as missing: the device did not advertise the service.
    if (address.trimmed().isEmpty())
        return refuse(QStringLiteral("action :: no service URL resolved for "),
                      QStringLiteral("Required ONVIF service not advertised by device"));
    const QString url = normalizeServiceUrl(address);
    if (url.isEmpty())
        return refuse(QStringLiteral("action :: empty final URL for "),
                      QStringLiteral("Invalid ONVIF service URL"));
    sendSoap(url, ns + QLatin1Char('/') + operation, body, QStringLiteral("action :: url="),
             commandLabel(commandName));
}

// ---- moves and presets ----

QString Onvif::firstProfile() const
{
    // The first profile token of the parsed configuration, or empty when there is no configuration
    // or it has no profiles.
    return ptz_config && !ptz_config->getProfileTokens().isEmpty() ? ptz_config->getProfileTokens().first()
                                                                   : QString();
}

QString Onvif::firstNode() const
{
    return ptz_config && !ptz_config->getNodeTokens().isEmpty() ? ptz_config->getNodeTokens().first()
                                                                : QString();
}

QString Onvif::capabilities()
{
    // reportInit sends this text as the status of Init, so it changes with whether a PTZ service
    // was advertised.
    return hasPtz() ? QStringLiteral("clic, joystick") : QStringLiteral("no-ptz");
}

int Onvif::do_PTZ(QString type, bool zoomOnly, float x, float y, float z, int frameWidth, int frameHeight,
                  int channelArg, int areaWidth, int areaHeight)
{
    // Before the device is ready, the request is stored (replacing any earlier one, with the
    // channel raised to at least 1) and 1 is returned as though it had been sent;
    // flushPendingRequest replays it.
    if (!ready()) {
        if (debug)
            log().info(QStringLiteral("do_PTZ queued (init/auth not ready yet). type=") + type);
        pending_request = PendingRequest{
            type, zoomOnly, x, y, z, frameWidth, frameHeight, std::max(channelArg, 1), areaWidth, areaHeight};
        return 1;
    }
    // Without a parsed configuration, only a loaded cache with a profile token lets a move
    // through; its limits then come from x_max, y_max and z_max.
    if (!ptz_config) {
        if (!cache_loaded || profile_token.isEmpty()) {
            log().error(QStringLiteral("send command ") + type +
                        QStringLiteral(" failed, ptz configuration not set."));
            return -1;
        }
        if (debug)
            log().info(QStringLiteral("do_PTZ using cached profile/limits (no parsed config)"));
    } else if (ptz_config->getProfileTokens().isEmpty() && !(cache_loaded && !profile_token.isEmpty())) {
        log().warn(QStringLiteral("do_PTZ :: no profiles."));
        return -1;
    }
    // The channel is kept in the field, where stop_false_clic reads it back.
    channel = QString::number(std::max(channelArg, 1));
    QString profile = firstProfile();
    if (profile.isEmpty())
        profile = profile_token;
    if (profile.isEmpty()) {
        log().error(QStringLiteral("do_PTZ failed: no profile token (config/cache)"));
        return -1;
    }
    auto has = [&type](const char* w) { return type.contains(QLatin1String(w), Qt::CaseInsensitive); };
    // A zero velocity that is not an explicit stop marks a stop as pending. settlePtzCommand turns
    // that mark into status 2 for the reply.
    if (x == 0 && y == 0 && z == 0 && !has("STOP") && ptz_config)
        ptz_config->setStopPending(true);
    float xs = x, ys = y, zs = z;
    // Factors apply only to moving axes, and the product is kept to -100..100. For example, a
    // factor giving 0.5 turns x=80 into 40.
    if ((x != 0 || y != 0) && !panTiltFactor.isEmpty()) {
        const float f = float(ptz::factorValue(panTiltFactor));
        xs = float(ptz::bounded(f * x, -100, 100));
        ys = float(ptz::bounded(f * y, -100, 100));
    }
    if (z != 0 && !zoomFactor.isEmpty())
        zs = float(ptz::bounded(float(ptz::factorValue(zoomFactor)) * z, -100, 100));
    // The velocity limits come from the parsed configuration, or else from the cache. Percentages
    // become camera units as value / 100 × limit; for example 50 with a limit of 1 is sent as
    // "0.5".
    const float lx = ptz_config ? ptz_config->getContinuousXMax() : x_max;
    const float ly = ptz_config ? ptz_config->getContinuousYMax() : y_max;
    const float lz = ptz_config ? ptz_config->getContinuousZMax() : z_max;

    // The order of the tests matters. "STOP" is tested first so that "STOP_PanTilt_ContinuousMove"
    // is not taken as a move, and "Joystick_ContinuousMove" before "ContinuousMove", which it
    // contains. A stop's type goes to PTZ_action unchanged, so only the STOP_PanTilt and STOP_Zoom
    // forms produce a request.
    if (has("STOP")) {
        PTZ_action(type, profile, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"));
    } else if (has("RelativeMove")) {
        // Relative moves are fractions of -1..1 (percent / 100), without the velocity limits.
        PTZ_action(zoomOnly ? QStringLiteral("Zoom_RelativeMove") : QStringLiteral("PanTilt_RelativeMove"),
                   profile, num(xs / 100), num(ys / 100), num(zs / 100));
    } else if (has("Joystick_ContinuousMove")) {
        PTZ_action(QStringLiteral("Joystick_ContinuousMove"), profile, num(xs / 100 * lx), num(ys / 100 * ly),
                   num(zs / 100 * lz));
    } else if (has("ContinuousMove")) {
        // A zoom-only continuous move marks the zoom as moving until its reply, or its stop,
        // settles it.
        if (zoomOnly && ptz_config)
            ptz_config->setZoomMoving(true);
        PTZ_action(zoomOnly ? QStringLiteral("Zoom_ContinuousMove")
                            : QStringLiteral("PanTilt_ContinuousMove"),
                   profile, num(xs / 100 * lx), num(ys / 100 * ly), num(zs / 100 * lz));
    } else if (has("AbsoluteMove")) {
        // Absolute positions are sent as bounded values, not divided by 100.
        PTZ_action(QStringLiteral("AbsoluteMove"), profile, num(xs), num(ys), num(zs));
    } else if (has("zoom") || (has("clic") && has("right"))) {
        // Zooming to the limit runs at full zoom speed, +lz for "zoomtelemax" and -lz otherwise,
        // with pan and tilt at zero. Any pending stop and zoom-moving mark is cleared first, so
        // its reply settles only the zoom to limit.
        const int direction = has("zoomtelemax") ? 1 : -1;
        if (ptz_config) {
            ptz_config->setStopPending(false);
            ptz_config->setZoomMoving(false);
            ptz_config->setZoomToLimit(true);
        }
        PTZ_action(QStringLiteral("Zoom_ContinuousMove"), profile, num(0 * lx), num(0 * ly),
                   num(direction * lz));
    } else if (has("clic")) {
        if (frameWidth < 1 || frameHeight < 1) {
            // The click is placed relative to the picture: without its size it means nothing.
            log().warn(QStringLiteral("do_PTZ :: no frame size, click refused"));
            return -1;
        }
        // The offset from the centre is taken as a percentage of the shorter side, with y negated.
        // For example, a click at (1440, 270) in 1920×1080 gives m=1080, px=round(480×100/1080)=44
        // and py=-round(-270×100/1080)=25.
        const int m = std::min(frameWidth, frameHeight);
        const int cx = frameWidth / 2, cy = frameHeight / 2;
        int px = ptz::roundHalfAway((x - cx) * 100.0 / m);
        int py = -ptz::roundHalfAway((y - cy) * 100.0 / m);
        // Offsets of 1..4 become 1 and -1..-4 become -1; 0 and larger magnitudes stay as they are.
        auto atLeastOne = [](int v) { return v > -5 && v < 0 ? -1 : (v > 0 && v < 5 ? 1 : v); };
        px = atLeastOne(px);
        py = atLeastOne(py);
        // The click becomes an ordinary ContinuousMove through this same function, so the factors
        // and limits apply. click_stop_pending is set after the call: the reply arrives later
        // through the event loop, and settlePtzCommand then schedules the stop.
        do_PTZ(QStringLiteral("ContinuousMove"), false, float(px), float(py), 0, frameWidth, frameHeight,
               channelArg, -1, -1);
        click_stop_pending = true;
    } else {
        log().warn(QStringLiteral("do_PTZ :: unknown type ") + type);
    }
    // Unknown types still return 1.
    return 1;
}

void Onvif::PTZ_action(const QString& commandName, QString profileToken, const QString& x, const QString& y,
                       const QString& z)
{
    if (debug) {
        log().info(QStringLiteral("PTZ action :: command ") + commandName);
        log().info(QStringLiteral("PTZ action :: params ") + x + QLatin1Char('x') + y + QLatin1Char('x') + z);
    }
    const QString address = ptzServiceUrl();
    if (address.isEmpty()) {
        log().error(QStringLiteral("PTZ_action :: PTZ service not advertised"));
        emit status_message(-2, commandName, QStringLiteral("PTZ service not advertised by device"),
                            driverName);
        return;
    }
    // An empty token falls back to the first parsed profile, then to the cached token, and may
    // still end up empty.
    if (profileToken.isEmpty())
        profileToken =
            !firstProfile().isEmpty() ? firstProfile() : (cache_loaded ? profile_token : QString());
    const QString profile = QStringLiteral("<ProfileToken>%1</ProfileToken>").arg(xmlEscaped(profileToken));
    QString operation, content;
    // Each command name maps to one ONVIF operation and its content. STOP_PanTilt stops both
    // pan/tilt and zoom, while STOP_Zoom stops only zoom.
    if (commandName == QLatin1String("PanTilt_RelativeMove")) {
        operation = QStringLiteral("RelativeMove");
        content = QStringLiteral("<Translation>%1</Translation>").arg(vector("PanTilt", x, y));
    } else if (commandName == QLatin1String("Zoom_RelativeMove")) {
        operation = QStringLiteral("RelativeMove");
        content = QStringLiteral("<Translation>%1</Translation>").arg(vector("Zoom", z));
    } else if (commandName == QLatin1String("AbsoluteMove")) {
        operation = QStringLiteral("AbsoluteMove");
        content = QStringLiteral("<Position>%1%2</Position>").arg(vector("PanTilt", x, y), vector("Zoom", z));
    } else if (commandName == QLatin1String("PanTilt_ContinuousMove")) {
        operation = QStringLiteral("ContinuousMove");
        content = QStringLiteral("<Velocity>%1</Velocity>").arg(vector("PanTilt", x, y));
    } else if (commandName == QLatin1String("Zoom_ContinuousMove")) {
        operation = QStringLiteral("ContinuousMove");
        content = QStringLiteral("<Velocity>%1</Velocity>").arg(vector("Zoom", z));
    } else if (commandName == QLatin1String("Joystick_ContinuousMove")) {
        operation = QStringLiteral("ContinuousMove");
        content = QStringLiteral("<Velocity>%1%2</Velocity>").arg(vector("PanTilt", x, y), vector("Zoom", z));
    } else if (commandName == QLatin1String("STOP_PanTilt_ContinuousMove")) {
        operation = QStringLiteral("Stop");
        content = QStringLiteral("<PanTilt>true</PanTilt><Zoom>true</Zoom>");
    } else if (commandName == QLatin1String("STOP_Zoom_ContinuousMove")) {
        if (ptz_config)
            ptz_config->setZoomMoving(false);
        operation = QStringLiteral("Stop");
        content = QStringLiteral("<PanTilt>false</PanTilt><Zoom>true</Zoom>");
    } else {
        log().warn(QStringLiteral("PTZ_action :: unknown command: ") + commandName);
        return;
    }
    const QString url = normalizeServiceUrl(address);
    if (url.isEmpty()) {
        log().error(QStringLiteral("PTZ_action :: invalid PTZ service URL"));
        emit status_message(-2, commandName, QStringLiteral("Invalid PTZ service URL"), driverName);
        return;
    }
    // From the first user command on, commandLabel stops adding "Probe:".
    user_command_sent = true;
    // The "PTZ:" label is what handle_response uses to send the reply to ptzReply.
    sendSoap(url, kPtzNs + QLatin1Char('/') + operation, element(operation, kPtzNs, profile + content),
             QStringLiteral("PTZ_action :: url="), QStringLiteral("PTZ:%1").arg(commandName));
}

int Onvif::do_Preset(QString actionName, QString tokenOrName, QString profileToken)
{
    // A queued preset keeps only its type "PRESET:<action>" in the pending request; its three
    // arguments go into separate fields. Like any pending request, it replaces an earlier one.
    if (!ready()) {
        if (debug)
            log().info(QStringLiteral("do_Preset queued (init/auth not ready). action=") + actionName);
        PendingRequest r;
        r.type = QStringLiteral("PRESET:%1").arg(actionName);
        pending_request = r;
        pending_preset_action = actionName;
        pending_preset_token = tokenOrName;
        pending_preset_name = profileToken;
        return 1;
    }
    if (firstProfile().isEmpty() && (!cache_loaded || profile_token.isEmpty())) {
        log().error(QStringLiteral("do_Preset failed: no profiles (config/cache)"));
        return -1;
    }
    // A profile token passed by the caller wins; otherwise the first parsed profile is used, then
    // the cached one.
    QString profile = !profileToken.isEmpty() ? profileToken : firstProfile();
    if (profile.isEmpty())
        profile = profile_token;
    if (profile.isEmpty()) {
        log().error(QStringLiteral("do_Preset failed: empty profile token"));
        return -1;
    }
    // presets_requested makes the coming GetPresets reply publish the list through presetsListed,
    // instead of moving on to GetStatus.
    if (actionName == QLatin1String("ListPresets")) {
        if (!hasPtz()) {
            log().error(QStringLiteral("do_Preset ListPresets failed: PTZ service not advertised"));
            presets_requested = false;
            presets_profile_token.clear();
            emit status_message(-2, QStringLiteral("ListPresets"),
                                QStringLiteral("PTZ service not advertised by device"), driverName);
            return -1;
        }
        user_command_sent = true;
        presets_requested = true;
        presets_profile_token = profile;
        command = QStringLiteral("Preset:ListPresets");
        action(QStringLiteral("GetPresets"), profile);
        if (debug)
            log().info(QStringLiteral("do_Preset :: return action=") + actionName);
        return 1;
    }
    if (actionName == QLatin1String("GotoPreset") || actionName == QLatin1String("RemovePreset") ||
        actionName == QLatin1String("SetPreset")) {
        // Goto, Remove and Set all need a non-blank preset token or name.
        if (tokenOrName.trimmed().isEmpty()) {
            log().error(QStringLiteral("do_Preset missing preset token/name for action=") + actionName);
            return -1;
        }
        PTZ_preset_action(actionName, profile, tokenOrName);
        return 1;
    }
    log().warn(QStringLiteral("do_Preset unknown action=") + actionName);
    return -1;
}

void Onvif::PTZ_preset_action(const QString& actionName, const QString& profileToken,
                              const QString& tokenOrName)
{
    const QString address = ptzServiceUrl();
    if (address.isEmpty()) {
        log().error(QStringLiteral("PTZ_preset_action :: PTZ service not advertised"));
        emit status_message(-2, actionName, QStringLiteral("PTZ service not advertised by device"),
                            driverName);
        return;
    }
    const QString url = normalizeServiceUrl(address);
    if (url.isEmpty()) {
        log().error(QStringLiteral("PTZ_preset_action :: invalid PTZ service URL"));
        emit status_message(-2, actionName, QStringLiteral("Invalid PTZ service URL"), driverName);
        return;
    }
    QString content = QStringLiteral("<ProfileToken>%1</ProfileToken>").arg(xmlEscaped(profileToken));
    // Goto and Remove name the preset by its token, while Set gives a name; the camera chooses the
    // token.
    if (actionName == QLatin1String("GotoPreset") || actionName == QLatin1String("RemovePreset"))
        content += QStringLiteral("<PresetToken>%1</PresetToken>").arg(xmlEscaped(tokenOrName));
    else if (actionName == QLatin1String("SetPreset"))
        content += QStringLiteral("<PresetName>%1</PresetName>").arg(xmlEscaped(tokenOrName));
    else {
        log().warn(QStringLiteral("PTZ_preset_action unknown cmd=") + actionName);
        return;
    }
    if (debug) {
        log().info(QStringLiteral("preset action :: ") + actionName);
        log().info(QStringLiteral("preset url=") + url);
    }
    user_command_sent = true;
    // The "Preset:<action>" label is matched by the preset branch of directDispatch.
    sendSoap(url, kPtzNs + QLatin1Char('/') + actionName, element(actionName, kPtzNs, content),
             QStringLiteral("preset url="), QStringLiteral("Preset:%1").arg(actionName));
}

void Onvif::stop_false_clic()
{
    // This is the delayed stop after a click move. It goes through do_PTZ, so the stop is queued
    // when the device is not ready.
    do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0, -1, -1, ptz::intValue(channel), -1,
           -1);
}

// ---- service addressing and media choice ----

bool Onvif::hasMedia1() const
{
    return services_dictionnary.contains(kMedia1Ns);
}
bool Onvif::hasMedia2() const
{
    return services_dictionnary.contains(kMedia2Ns);
}
bool Onvif::hasPtz()
{
    // Either PTZ namespace counts as an advertised PTZ service.
    return services_dictionnary.contains(kPtzNs) || services_dictionnary.contains(kPtz10Ns);
}
bool Onvif::hasImaging()
{
    return services_dictionnary.contains(kImagingNs) || services_dictionnary.contains(kImaging10Ns);
}

int Onvif::preferredMediaFlavor() const
{
    // Media2 is preferred, then Media1; 0 means neither was advertised.
    return hasMedia2() ? 2 : (hasMedia1() ? 1 : 0);
}

QString Onvif::mediaNamespace() const
{
    return media_flavor == 2 ? kMedia2Ns : (media_flavor == 1 ? kMedia1Ns : QString());
}

QString Onvif::mediaFlavorName() const
{
    return media_flavor == 2 ? QStringLiteral("Media2")
                             : (media_flavor == 1 ? QStringLiteral("Media1") : QStringLiteral("Unknown"));
}

QString Onvif::mediaFlavorKey() const
{
    return media_flavor == 2 ? QStringLiteral("media2")
                             : (media_flavor == 1 ? QStringLiteral("media1") : QStringLiteral("unknown"));
}

void Onvif::setMediaFlavorFromString(const QString& text)
{
    // Any text other than media1 or media2 gives 0; loadProbeCache then falls back to
    // preferredMediaFlavor.
    if (text.compare(QLatin1String("media2"), Qt::CaseInsensitive) == 0)
        media_flavor = 2;
    else if (text.compare(QLatin1String("media1"), Qt::CaseInsensitive) == 0)
        media_flavor = 1;
    else
        media_flavor = 0;
}

QString Onvif::mediaServiceUrl() const
{
    const QString ns = mediaNamespace();
    return ns.isEmpty() ? QString() : normalizeServiceUrl(services_dictionnary.value(ns));
}

QString Onvif::ptzServiceUrl() const
{
    QString address = services_dictionnary.value(kPtzNs);
    if (address.isEmpty())
        address = services_dictionnary.value(kPtz10Ns);
    return normalizeServiceUrl(address);
}

QString Onvif::imagingServiceUrl() const
{
    QString address = services_dictionnary.value(kImagingNs);
    if (address.isEmpty())
        address = services_dictionnary.value(kImaging10Ns);
    // The imaging address falls back to the relative path imaging_service, resolved against the
    // device like any relative address.
    if (address.isEmpty())
        address = QStringLiteral("imaging_service");
    return normalizeServiceUrl(address);
}

QString Onvif::normalizeServiceUrl(const QString& address) const
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return QString();
    // "http" also matches "https".
    if (!trimmed.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return fixServiceUrl(protocol, ip, port, trimmed);
    const QUrl advertised(trimmed, QUrl::TolerantMode);
    if (!advertised.isValid())
        return fixServiceUrl(protocol, ip, port, trimmed);
    if (!needsHostRewrite(advertised))
        return advertised.toString();
    QUrl device(deviceServiceUrl());
    device.setPath(advertised.path(QUrl::FullyDecoded), QUrl::DecodedMode);
    device.setQuery(advertised.query());
    device.setFragment(advertised.fragment());
    const QString result = device.toString();
    if (debug)
        log().info(
            QStringLiteral("normalizeServiceUrl :: rewrite %1 -> %2").arg(advertised.toString(), result));
    return result;
}

bool Onvif::needsHostRewrite(const QUrl& advertised) const
{
    if (!advertised.isValid() || advertised.scheme().isEmpty() || advertised.host().isEmpty())
        return false;
    const QUrl device(deviceServiceUrl());
    if (!device.isValid())
        return false;
    auto effectivePort = [](const QUrl& u) {
        if (u.port() >= 1)
            return u.port();
        return u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return advertised.host().trimmed().compare(device.host().trimmed(), Qt::CaseInsensitive) != 0 ||
           advertised.scheme().compare(device.scheme(), Qt::CaseInsensitive) != 0 ||
           effectivePort(advertised) != effectivePort(device);
}

void Onvif::selectMediaService()
{
    // A flavor already chosen (by the cache, or by the Media1 fallback) is kept.
    if (media_flavor == 0)
        media_flavor = preferredMediaFlavor();
    // With no media service, this only logs; the callers check the flavor before calling.
    if (media_flavor == 0) {
        log().error(QStringLiteral("no media service available (Media1/Media2)"));
        return;
    }
    const QString raw = services_dictionnary.value(mediaNamespace());
    const QString url = mediaServiceUrl();
    if (debug) {
        log().info(QStringLiteral("selected media service = ") + mediaFlavorName());
        log().info(QStringLiteral("media service RAW = ") + raw);
        log().info(QStringLiteral("media service URL = ") + url);
    }
    // The step is set before the request, so that the chain accepts only the GetProfiles reply
    // that follows.
    probe_step = 3;
    get_onvif_action(url, QStringLiteral("GetProfiles"));
}

bool Onvif::canFallBackToMedia1(const QString& reply) const
{
    // Falling back needs a SOAP fault on a Media2 request and an advertised Media1 service.
    return media_flavor == 2 && hasMedia1() && parseSoapFault(reply).isFault;
}

bool Onvif::hasVideoSourceToken() const
{
    QString profile = firstProfile();
    if (profile.isEmpty())
        profile = profile_token;
    // The parser's profile-to-source map is used first; otherwise the token from GetVideoSources
    // or the cache.
    if (parser && !profile.isEmpty() && !parser->sourceTokenMap().value(profile).isEmpty())
        return true;
    return !video_source_token.isEmpty();
}

QString Onvif::defaultVideoSourceToken() const
{
    QString profile = firstProfile();
    if (profile.isEmpty())
        profile = profile_token;
    if (parser && !profile.isEmpty()) {
        const QString token = parser->sourceTokenMap().value(profile);
        if (!token.isEmpty())
            return token;
    }
    if (video_source_token.isEmpty()) {
        log().error(
            QStringLiteral("defaultVideoSourceToken: no valid VideoSourceToken available for imaging"));
        return QString();
    }
    return video_source_token;
}

void Onvif::requestVideoSourcesIfNeeded()
{
    if (hasVideoSourceToken())
        return;
    if (!hasMedia1()) {
        if (debug)
            log().warn(QStringLiteral("requestVideoSourcesIfNeeded :: no Media1 service available"));
        return;
    }
    const QString url = normalizeServiceUrl(services_dictionnary.value(kMedia1Ns));
    if (url.isEmpty()) {
        log().warn(QStringLiteral("requestVideoSourcesIfNeeded :: Media1 URL is empty"));
        return;
    }
    if (debug)
        log().info(QStringLiteral("resolving VideoSourceToken via Media1 GetVideoSources"));
    get_onvif_action(url, QStringLiteral("GetVideoSources"));
}

void Onvif::parseAndStoreVideoSourceToken(const QString& reply)
{
    QStringList tokens;
    // A refused reply yields no tokens and ends in the "no token" warning.
    if (replyRefusal(reply).isEmpty()) {
        QXmlStreamReader xml(reply);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView n = xml.name();
            // xml.name() is the local name, so any prefix is ignored, and both the list and the
            // item element are accepted. Duplicate tokens are kept once, in document order.
            if (n.compare(QLatin1String("VideoSources"), Qt::CaseInsensitive) != 0 &&
                n.compare(QLatin1String("VideoSource"), Qt::CaseInsensitive) != 0)
                continue;
            const QString token = xml.attributes().value(QLatin1String("token")).toString().trimmed();
            if (!token.isEmpty() && !tokens.contains(token))
                tokens << token;
        }
        // An XML error discards every token found before it.
        if (xml.hasError()) {
            log().warn(QStringLiteral("parseAndStoreVideoSourceToken XML error: ") + xml.errorString());
            return;
        }
    }
    if (tokens.isEmpty()) {
        log().warn(QStringLiteral("GetVideoSources returned no VideoSource token"));
        return;
    }
    video_source_token = tokens.first();
    if (tokens.size() == 1) {
        if (debug)
            log().info(QStringLiteral("resolved VideoSourceToken = ") + video_source_token);
    } else {
        log().warn(QStringLiteral("multiple VideoSource tokens found, using first one: ") +
                   video_source_token);
    }
}

QString Onvif::commandLabel(const QString& actionName) const
{
    if (!probe_enabled || user_command_sent)
        return actionName;
    return QStringLiteral("Probe:") + actionName;
}

QString Onvif::stripProbePrefix(const QString& label)
{
    // Six is the length of "Probe:".
    return label.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive) ? label.mid(6) : label;
}

void Onvif::flushPendingRequest()
{
    if (!pending_request || !ready())
        return;
    // The pending request is cleared before its replay, so that a replay which queues itself again
    // is not wiped.
    const PendingRequest r = *pending_request;
    pending_request.reset();
    if (debug)
        log().info(QStringLiteral("flushing pending request: ") + r.type);
    user_command_sent = true;
    if (r.type.startsWith(QLatin1String("PRESET:"), Qt::CaseInsensitive)) {
        // The preset arguments are copied and cleared before do_Preset runs.
        const QString a = pending_preset_action, t = pending_preset_token, n = pending_preset_name;
        pending_preset_action.clear();
        pending_preset_token.clear();
        pending_preset_name.clear();
        do_Preset(a, t, n);
        return;
    }
    if (r.type.startsWith(QLatin1String("FOCUS:"), Qt::CaseInsensitive)) {
        // Labels have the form FOCUS:<verb>[:<arg>]. For example "FOCUS:Continuous:NEAR" gives
        // verb Continuous and direction 1 (FAR gives 2), and r.x carries the speed; SetMode maps
        // AUTO to 1 and MANUAL to 2.
        const QStringList parts = r.type.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            return;
        const QString verb = parts[1];
        const QString arg = parts.size() > 2 ? parts[2].toUpper() : QString();
        auto is = [&verb](const char* v) { return verb.compare(QLatin1String(v), Qt::CaseInsensitive) == 0; };
        const int direction = arg == QLatin1String("NEAR") ? 1 : (arg == QLatin1String("FAR") ? 2 : 0);
        if (is("SetMode")) {
            if (arg == QLatin1String("AUTO") || arg == QLatin1String("MANUAL"))
                sendFocusSetMode(arg == QLatin1String("AUTO") ? 1 : 2);
        } else if (is("OnePush")) {
            sendFocusOnePush();
        } else if (is("Continuous")) {
            if (direction)
                sendFocusContinuous(direction, r.x);
        } else if (is("Step")) {
            if (direction)
                sendFocusStep(direction, r.x);
        } else if (is("GetStatus")) {
            sendFocusGetStatus();
        } else if (is("Stop")) {
            sendFocusStop();
        }
        return;
    }
    // Any other pending type is a move and replays with all its stored arguments.
    do_PTZ(r.type, r.zoomOnly, r.x, r.y, r.z, r.frameWidth, r.frameHeight, r.channel, r.areaWidth,
           r.areaHeight);
}

void Onvif::applyCachedStateAsReady()
{
    // The cached state marks every chain step as done without running it. ptz_config stays unset,
    // so moves use the cached profile and limits.
    auth_ok = initialized = true;
    probing = false;
    probe_step = 8;
    profiles_ready = ptz_ready = true;
    setPtzAvailable(true);
    if (media_flavor == 0)
        media_flavor = preferredMediaFlavor();
    if (debug)
        log().info(QStringLiteral("applyCachedStateAsReady :: media=") + mediaFlavorName());
}

// ---- reply handling ----

void Onvif::failChain()
{
    // Step 9 matches no case of chainStep, so any later chain reply is ignored.
    probe_step = 9;
    probing = false;
    initialized = false;
}

void Onvif::reportInit(const char* commandName)
{
    // Init is reported as status 1 with the capability text. The pending request is replayed only
    // after that.
    emit status_message(1, QLatin1String(commandName), capabilities(), driverName);
    flushPendingRequest();
}

void Onvif::storeServices(const QHash<QString, QString>& table, bool deviceFromConfig)
{
    services_dictionnary = table;
    // A table built from GetCapabilities gets the configured device service added.
    if (deviceFromConfig)
        services_dictionnary.insert(kDeviceNs, deviceServiceUrl());
}

// Replies are checked in this order: transport failure, refusal, HTML page, and then, for probe
// labels, authentication faults. After that, PTZ replies go to ptzReply, chain replies to
// chainStep and the rest to directDispatch.
void Onvif::handle_response(int status, QString commandText, QString response)
{
    const QString actionName = stripProbePrefix(commandText);
    if (debug) {
        log().info(QStringLiteral("handle_response :: status=%1 cmd=%2").arg(status).arg(commandText));
        log().info(response);
    }
    const bool ptzCommand = actionName.startsWith(QLatin1String("PTZ:"), Qt::CaseInsensitive);
    const bool jobFailed = status < 0;
    if (jobFailed) {
        // The worker hands an error status over as "HTTP <code> <reason>" with the body
        // on the lines after it; a SOAP fault there is the device's answer and is read
        // as one. Anything else is a failed request, never a login.
        const int lineEnd = response.indexOf(QLatin1Char('\n'));
        const QString body = lineEnd >= 0 ? response.mid(lineEnd + 1) : QString();
        // For example "HTTP 500 Internal Server Error" followed by a SOAP fault carries on with
        // the fault as the response, so the probe checks and ptzReply still see it.
        if (response.startsWith(QLatin1String("HTTP ")) && parseSoapFault(body).isFault) {
            log().error(QStringLiteral("transport error for ") + actionName + QStringLiteral(" :: ") +
                        response.left(lineEnd));
            response = body;
        } else {
            log().error(
                QStringLiteral("transport error for ") + actionName +
                (response.trimmed().isEmpty() ? QString() : QStringLiteral(" :: ") + response.left(200)));
            // Armed flags are settled even when the request failed, so that the next command's
            // reply does not inherit them.
            if (ptzCommand)
                settlePtzCommand();
            emit status_message(-2, actionName, QStringLiteral("Transport error / timeout"), driverName);
            // A failed step ends the chain, so that probing no longer holds back requests.
            if (probe_enabled && probing)
                failChain();
            return;
        }
    }
    const QString refusal = replyRefusal(response);
    if (!refusal.isEmpty()) {
        log().error(QStringLiteral("reply refused for ") + actionName + QStringLiteral(" :: ") + refusal);
        if (ptzCommand)
            settlePtzCommand();
        emit status_message(-2, actionName, QStringLiteral("Reply refused: ") + refusal, driverName);
        if (probe_enabled && probing)
            failChain();
        return;
    }
    // An empty reply skips the HTML test and the probe fault checks, and goes on to its step,
    // whose parsing then finds nothing.
    const bool empty = response.trimmed().isEmpty();
    if (empty) {
        // Nothing came back: the step has failed and its own failure rule applies.
        log().error(QStringLiteral("empty response for ") + actionName);
    } else {
        const QString head = response.left(256).trimmed();
        if (head.startsWith(QLatin1String("<!DOCTYPE HTML"), Qt::CaseInsensitive) ||
            head.startsWith(QLatin1String("<html"), Qt::CaseInsensitive)) {
            log().error(QStringLiteral("non-SOAP/HTML response for ") + actionName);
            log().error(QStringLiteral("raw response :: ") + response);
            if (ptzCommand)
                settlePtzCommand();
            emit status_message(-2, actionName, QStringLiteral("HTTP/HTML error (not ONVIF SOAP)"),
                                driverName);
            // A web page instead of the step's answer is that step's failure: the chain
            // would otherwise wait for ever and hold every request.
            if (probe_enabled && probing)
                failChain();
            return;
        }
    }
    // Only replies labelled as probes are checked for faults here. No fault proves the login
    // (auth_ok). An authentication fault ends the chain as "Auth". On GetServices,
    // unsupported-service faults are let through so that case 2 can try GetCapabilities. Any other
    // fault ends the chain.
    if (probe_enabled && commandText.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive) && !empty) {
        const SoapFault fault = parseSoapFault(response);
        if (!fault.isFault) {
            auth_ok = true;
        } else if (isAuthFault(fault)) {
            log().error(QStringLiteral("probe/auth fault on ") + actionName + QStringLiteral(" :: ") +
                        faultMessage(fault));
            auth_ok = false;
            failChain();
            emit status_message(-2, QStringLiteral("Auth"), faultMessage(fault), driverName);
            return;
        } else if (isGetServices(actionName) &&
                   (isTolerableFault(fault) ||
                    response.contains(QLatin1String("ActionNotSupported"), Qt::CaseInsensitive) ||
                    response.contains(QLatin1String("OperationNotSupported"), Qt::CaseInsensitive) ||
                    response.contains(QLatin1String("NoSuchService"), Qt::CaseInsensitive))) {
            if (debug)
                log().warn(QStringLiteral("probe non-fatal fault on ") + actionName +
                           QStringLiteral(" -> allow fallback :: ") + faultMessage(fault));
        } else {
            log().error(QStringLiteral("probe fault on ") + actionName + QStringLiteral(" :: ") +
                        faultMessage(fault));
            auth_ok = false;
            failChain();
            emit status_message(-2, actionName, faultMessage(fault), driverName);
            return;
        }
    }
    if (ptzCommand) {
        ptzReply(actionName, response, jobFailed);
        return;
    }
    // The chain is followed only while probing; after Init, or with probing disabled, replies are
    // dispatched by name.
    if (probe_enabled && probing)
        chainStep(actionName, response);
    else
        directDispatch(actionName, response);
}

namespace {

QString faultText(const QString& response)
{
    const QString text = faultMessage(parseSoapFault(response));
    // A reply without a fault text is reported as "not supported".
    return text.isEmpty() ? QStringLiteral("not supported") : text;
}

} // namespace

void Onvif::chainStep(const QString& a, const QString& response)
{
    const QString fm = faultMessage(parseSoapFault(response));
    // Each step accepts only the reply it asked for; any other reply name arriving meanwhile is
    // ignored and the step waits on.
    switch (probe_step) {
    case 1: {
        if (a != QLatin1String("GetSystemDateAndTime"))
            return;
        const QString value = parser->getSystemDateAndTime(response);
        if (value.isEmpty()) {
            log().error(QStringLiteral("GetSystemDateAndTime failed :: ") + fm);
            failChain();
            // -99 marks a failed clock request, apart from the other init failures.
            emit status_message(-99, a, faultText(response), driverName);
            return;
        }
        log().info(QStringLiteral("datetime :: ") + value);
        // The camera's time is paired with the local time of receipt; createdTime works forward
        // from the two.
        camera_utc = value;
        clock_sync_local = QDateTime::currentDateTime();
        // With a cache loaded, steps 2 to 7 are skipped and Init is reported at once.
        if (cache_loaded) {
            applyCachedStateAsReady();
            reportInit("Init");
            return;
        }
        probe_step = 2;
        get_onvif_action(QStringLiteral("device_service"), QStringLiteral("GetServices"));
        return;
    }
    case 2:
        if (a == QLatin1String("GetServices")) {
            const QHash<QString, QString> table = parser->getServices(response);
            if (!table.isEmpty()) {
                storeServices(table, false);
                media_flavor = preferredMediaFlavor();
                if (media_flavor == 0) {
                    log().error(QStringLiteral("no media service found after GetServices"));
                    failChain();
                    emit status_message(-1, a, QStringLiteral("No Media1/Media2 service found"), driverName);
                    return;
                }
                // Each newly chosen media service starts with the Media1 fallback still available.
                media2_fallback = false;
                selectMediaService();
                return;
            }
            log().error(QStringLiteral("GetServices full response :: ") + response);
            // Only the "ter:" forms of these faults switch to GetCapabilities. probe_step stays 2,
            // so the capabilities reply lands in this same case.
            if (response.contains(QLatin1String("ter:ActionNotSupported")) ||
                response.contains(QLatin1String("ter:NoSuchService"))) {
                get_onvif_action(QStringLiteral("device_service"), QStringLiteral("GetCapabilities"));
                return;
            }
            log().error(QStringLiteral("GetServices error :: ") + fm);
            failChain();
            emit status_message(-1, a, faultText(response), driverName);
        } else if (a == QLatin1String("GetCapabilities")) {
            storeServices(parser->getCapabilities(response), true);
            media_flavor = preferredMediaFlavor();
            if (media_flavor == 0) {
                log().error(QStringLiteral("no media service found after GetCapabilities"));
                failChain();
                emit status_message(-1, a, QStringLiteral("No Media1/Media2 service found"), driverName);
                return;
            }
            media2_fallback = false;
            selectMediaService();
        }
        return;
    case 3: {
        if (a != QLatin1String("GetProfiles"))
            return;
        // ptz_config is reassigned from the parser at every step, and each step checks the result
        // through firstProfile.
        ptz_config = parser->getProfiles(response);
        if (firstProfile().isEmpty()) {
            log().error(QStringLiteral("GetProfiles error :: ") + fm);
            failChain();
            emit status_message(-1, a, faultText(response), driverName);
            return;
        }
        profiles_ready = true;
        // GetVideoSources is asked only when no source token is known and Media1 exists; step 4
        // then takes up the node choice.
        if (!hasVideoSourceToken()) {
            if (hasMedia1()) {
                probe_step = 4;
                requestVideoSourcesIfNeeded();
                return;
            }
            if (debug)
                log().warn(QStringLiteral("no VideoSourceToken resolved and no Media1 service available"));
        }
        // A node token leads to GetNodes. Media2 with PTZ but no node goes straight to presets.
        // Media2 without PTZ finishes with ptz_ready false. Media1 without a node ends the chain.
        if (!firstNode().isEmpty()) {
            probe_step = 5;
            action(QStringLiteral("GetNodes"), firstNode());
        } else if (media_flavor == 2 && hasPtz()) {
            log().warn(
                QStringLiteral("no node token in Media2 GetProfiles -> skipping GetNodes and continuing with "
                               "presets/status"));
            probe_step = 6;
            action(QStringLiteral("GetPresets"), firstProfile());
        } else if (media_flavor == 2) {
            log().warn(
                QStringLiteral("Media2 profiles found but PTZ service not advertised -> marking device as "
                               "initialized without PTZ"));
            ptz_ready = false;
            initialized = true;
            probing = false;
            probe_step = 8;
            reportInit("Init");
        } else {
            log().error(QStringLiteral("no node token in profiles"));
            failChain();
            emit status_message(-1, QStringLiteral("GetNodes"), QStringLiteral("No node token"), driverName);
        }
        return;
    }
    case 4:
        if (a != QLatin1String("GetVideoSources"))
            return;
        parseAndStoreVideoSourceToken(response);
        if (!hasVideoSourceToken())
            log().warn(QStringLiteral("unable to resolve VideoSourceToken after GetVideoSources"));
        // The same node choice as step 3, except that here a Media1 profile without a node moves
        // on to GetPresets.
        if (!firstNode().isEmpty()) {
            probe_step = 5;
            action(QStringLiteral("GetNodes"), firstNode());
        } else if (!firstProfile().isEmpty()) {
            probe_step = 6;
            action(QStringLiteral("GetPresets"), firstProfile());
        } else {
            log().error(QStringLiteral("VideoSources step: no profiles available after GetProfiles"));
            failChain();
            emit status_message(-1, QStringLiteral("GetProfiles"),
                                QStringLiteral("No profiles available after VideoSources resolution"),
                                driverName);
        }
        return;
    case 5:
        if (a != QLatin1String("GetNodes"))
            return;
        ptz_config = parser->getNodes(response);
        if (!firstProfile().isEmpty()) {
            probe_step = 6;
            action(QStringLiteral("GetPresets"), firstProfile());
        } else {
            log().error(QStringLiteral("GetNodes error :: ") + fm);
            failChain();
            // GetNodes and GetPresets failures are reported with status 0, where the earlier steps
            // use -1.
            emit status_message(0, a, faultText(response), driverName);
        }
        return;
    case 6:
        if (a != QLatin1String("GetPresets"))
            return;
        ptz_config = parser->getPresets(response);
        if (firstProfile().isEmpty()) {
            log().error(QStringLiteral("GetPresets error :: ") + fm);
            failChain();
            emit status_message(0, a, faultText(response), driverName);
            return;
        }
        // When a preset list was asked for, the reply is published instead, and the chain stays at
        // step 6.
        if (presets_requested) {
            publishPresets();
            return;
        }
        probe_step = 7;
        action(QStringLiteral("GetStatus"), firstProfile());
        return;
    case 7:
        if (a != QLatin1String("GetStatus"))
            return;
        // The status reply is not checked: any reply that reaches this step completes
        // initialization.
        ptz_config = parser->getStatus(response);
        profiles_ready = ptz_ready = true;
        initialized = true;
        probing = false;
        probe_step = 8;
        reportInit("Init");
        return;
    default:
        return;
    }
}

void Onvif::publishPresets()
{
    QVector<PresetInfo> list;
    if (ptz_config) {
        // Presets come from the last parsed configuration, with an empty extra field; with no
        // configuration the list is empty.
        for (Onvif_preset_token* p : ptz_config->getPresets())
            list.append({p->getToken(), p->getName(), QString()});
    }
    const QString profile = !presets_profile_token.isEmpty() ? presets_profile_token : firstProfile();
    // The request is cleared before the signal, so that a handler asking again is not cleared by
    // this call.
    presets_requested = false;
    presets_profile_token.clear();
    emit presetsListed(list, profile);
}

void Onvif::directDispatch(const QString& a, const QString& response)
{
    const SoapFault fault = parseSoapFault(response);
    const QString fm = faultMessage(fault);
    const QString notSupported = QStringLiteral("not supported");
    // The same order as the chain, chosen by reply name instead of by step, with "not supported"
    // as the failure text.
    if (a == QLatin1String("GetSystemDateAndTime")) {
        const QString value = parser->getSystemDateAndTime(response);
        if (value.isEmpty()) {
            log().error(QStringLiteral("GetSystemDateAndTime failed :: ") + fm);
            emit status_message(-99, a, notSupported, driverName);
            return;
        }
        log().info(QStringLiteral("datetime :: ") + value);
        camera_utc = value;
        clock_sync_local = QDateTime::currentDateTime();
        if (cache_loaded) {
            applyCachedStateAsReady();
            reportInit("Init");
            return;
        }
        get_onvif_action(QStringLiteral("device_service"), QStringLiteral("GetServices"));
    } else if (a == QLatin1String("GetCapabilities") || a == QLatin1String("GetServices")) {
        const bool capabilitiesReply = a == QLatin1String("GetCapabilities");
        const QHash<QString, QString> table =
            capabilitiesReply ? parser->getCapabilities(response) : parser->getServices(response);
        // Only an empty GetServices table leads to GetCapabilities or a failure; a GetCapabilities
        // table is used even when empty, and then fails on the flavor check.
        if (!capabilitiesReply && table.isEmpty()) {
            if (response.contains(QLatin1String("ter:ActionNotSupported")) ||
                response.contains(QLatin1String("ter:NoSuchService"))) {
                get_onvif_action(QStringLiteral("device_service"), QStringLiteral("GetCapabilities"));
            } else {
                log().error(QStringLiteral("GetServices error :: ") + fm);
                emit status_message(-1, a, notSupported, driverName);
            }
            return;
        }
        storeServices(table, capabilitiesReply);
        media_flavor = preferredMediaFlavor();
        if (media_flavor == 0) {
            emit status_message(-1, a, QStringLiteral("No Media1/Media2 service found"), driverName);
            return;
        }
        if (capabilitiesReply)
            log().info(QStringLiteral("media service selected :: ") + mediaFlavorName());
        selectMediaService();
    } else if (a == QLatin1String("GetProfiles")) {
        ptz_config = parser->getProfiles(response);
        if (firstProfile().isEmpty()) {
            // The switch to Media1 happens at most once, marked by media2_fallback; GetProfiles is
            // then asked again on Media1.
            if (canFallBackToMedia1(response) && !media2_fallback) {
                media2_fallback = true;
                media_flavor = 1;
                log().warn(QStringLiteral("Media2 GetProfiles failed -> fallback to Media1"));
                selectMediaService();
                return;
            }
            log().error(QStringLiteral("GetProfiles error :: ") + fm);
            emit status_message(-1, a, notSupported, driverName);
            return;
        }
        profiles_ready = true;
        if (!firstNode().isEmpty()) {
            action(QStringLiteral("GetNodes"), firstNode());
        } else if (media_flavor == 2 && hasPtz()) {
            log().warn(
                QStringLiteral("no node token in Media2 GetProfiles -> skipping GetNodes and continuing with "
                               "presets/status"));
            action(QStringLiteral("GetPresets"), firstProfile());
        } else if (media_flavor == 2) {
            log().warn(
                QStringLiteral("Media2 profiles found but PTZ service not advertised -> marking device as "
                               "initialized without PTZ"));
            ptz_ready = false;
            initialized = true;
            reportInit("Init");
        } else {
            emit status_message(-1, QStringLiteral("GetNodes"), notSupported, driverName);
        }
    } else if (a == QLatin1String("GetVideoEncoderConfiguration")) {
        // The options are asked for with the first profile's encoder token, taken from the
        // parser's map.
        if (!firstProfile().isEmpty())
            action(QStringLiteral("GetVideoEncoderConfigurationOptions"),
                   parser->encoderTokenMap().value(firstProfile()));
    } else if (a == QLatin1String("GetNodes")) {
        ptz_config = parser->getNodes(response);
        if (!firstProfile().isEmpty()) {
            action(QStringLiteral("GetPresets"), firstProfile());
        } else {
            log().error(QStringLiteral("GetNodes error :: ") + fm);
            emit status_message(0, a, notSupported, driverName);
        }
    } else if (a == QLatin1String("GetPresets")) {
        ptz_config = parser->getPresets(response);
        if (presets_requested) {
            publishPresets();
        } else if (!firstProfile().isEmpty()) {
            action(QStringLiteral("GetStatus"), firstProfile());
        } else {
            log().error(QStringLiteral("GetPresets error :: ") + fm);
            emit status_message(0, a, notSupported, driverName);
        }
    } else if (a == QLatin1String("GetStatus")) {
        ptz_config = parser->getStatus(response);
        profiles_ready = ptz_ready = true;
        initialized = true;
        // Here Init is reported under the label "GetStatus".
        reportInit("GetStatus");
    } else if (a == QLatin1String("Preset:GotoPreset") || a == QLatin1String("Preset:SetPreset") ||
               a == QLatin1String("Preset:RemovePreset")) {
        // A preset command succeeds only with a non-empty reply that is not a fault.
        if (fault.isFault || response.trimmed().isEmpty()) {
            const QString text = fault.isFault ? fm : QStringLiteral("Empty response");
            log().error(QStringLiteral("preset fault on ") + a + QStringLiteral(" :: ") + text);
            emit status_message(-1, a, text, driverName);
            return;
        }
        if (debug)
            log().info(QStringLiteral("preset command OK :: ") + a);
        emit status_message(1, a, QString(), driverName);
        // A stored or removed preset changes the camera's list: read it again so that
        // the list shown is never stale.
        if (a != QLatin1String("Preset:GotoPreset"))
            do_Preset(QStringLiteral("ListPresets"), QString(), QString());
    } else if (a.startsWith(QLatin1String("Focus:GetMoveOptions"), Qt::CaseInsensitive)) {
        parseFocusMoveOptions(response);
    } else if (a.startsWith(QLatin1String("Focus:"), Qt::CaseInsensitive)) {
        // The label selects the wording: Continuous, Step, SetMode, GetStatus, or Stop for exactly
        // "Focus:Stop". Any other Focus label is ignored.
        const bool getStatus = a.compare(QLatin1String("Focus:GetStatus"), Qt::CaseInsensitive) == 0;
        QString what = QStringLiteral("Focus Stop");
        if (a.startsWith(QLatin1String("Focus:Continuous:"), Qt::CaseInsensitive))
            what = QStringLiteral("Focus Continuous");
        else if (a.startsWith(QLatin1String("Focus:Step:"), Qt::CaseInsensitive))
            what = QStringLiteral("Focus Step");
        else if (a.startsWith(QLatin1String("Focus:SetMode:"), Qt::CaseInsensitive))
            what = QStringLiteral("Focus SetMode");
        else if (getStatus)
            what = QStringLiteral("Focus GetStatus");
        else if (a.compare(QLatin1String("Focus:Stop"), Qt::CaseInsensitive) != 0) {
            if (debug)
                log().warn(QStringLiteral("unhandled command ") + a);
            return;
        }
        // A SetMode reply mentioning "404 Not Found" is reported as HTTP 404 rather than as a
        // fault.
        if (what == QLatin1String("Focus SetMode") &&
            response.contains(QLatin1String("404 Not Found"), Qt::CaseInsensitive)) {
            log().error(QStringLiteral("Focus SetMode HTTP 404 error :: ") + a);
            log().error(QStringLiteral("raw response :: ") + response);
            emit status_message(-1, a, QStringLiteral("HTTP error (404 / not ONVIF imaging)"), driverName);
            return;
        }
        if (fault.isFault || response.trimmed().isEmpty()) {
            const QString text = fault.isFault ? fm : QStringLiteral("Empty response");
            log().error(what + QStringLiteral(" fault :: ") + text);
            emit status_message(-1, a, text, driverName);
            return;
        }
        if (debug)
            log().info(what + (getStatus ? QStringLiteral(" OK") : QStringLiteral(" OK :: ") + a));
        emit status_message(1, a, QString(), driverName);
    } else if (debug) {
        log().warn(QStringLiteral("unhandled command ") + a);
    }
}

int Onvif::settlePtzCommand()
{
    // Whatever ended the command (a reply, a fault, an error, no reply in time): what
    // its sending armed is settled here, or the next command's reply would take it.
    // A click's move may have reached the camera even when no reply came back, so its
    // stop follows in every case.
    if (click_stop_pending) {
        click_stop_pending = false;
        // The click's stop follows 300 ms later through stop_false_clic.
        QTimer::singleShot(300, this, &Onvif::stop_false_clic);
    }
    int result = 1;
    if (ptz_config) {
        if (ptz_config->getStopPending()) {
            ptz_config->setStopPending(false);
            // 2 tells the owner that the finished command was a stop; otherwise the result is 1.
            result = 2;
        }
        ptz_config->setZoomMoving(false);
        ptz_config->setZoomToLimit(false);
    }
    return result;
}

void Onvif::ptzReply(const QString& a, const QString& response, bool jobFailed)
{
    // The reply's result is 2 or 1 from settlePtzCommand, and -1 when the reply is a SOAP fault.
    int result = settlePtzCommand();
    const SoapFault fault = parseSoapFault(response);
    if (fault.isFault) {
        log().error(QStringLiteral("PTZ fault on ") + a);
        log().error(QStringLiteral("PTZ fault message ") + faultMessage(fault));
        emit status_message(-2, a, QStringLiteral("PTZ command failed"), driverName);
        result = -1;
    }
    // A failed request has already been reported as -1 by the interface.
    if (!jobFailed)
        emit send_request_finished(result);
}

// ---- focus ----

bool Onvif::queueFocus(const QString& type, float x, const QString& message)
{
    // Only one request waits at a time, so a queued focus call replaces any pending move or
    // preset; true means accepted, not sent.
    if (debug)
        log().info(message);
    PendingRequest r;
    r.type = type;
    r.x = x;
    pending_request = r;
    return true;
}

bool Onvif::focusContinuous(int direction, float speed)
{
    if (direction == 0) {
        log().warn(QStringLiteral("focusContinuous called with direction None"));
        return false;
    }
    // The speed is kept to 0..1; for example 1.7 becomes 1.
    speed = std::max(std::min(speed, 1.0f), 0.0f);
    const QString dir = direction == 1 ? QStringLiteral("NEAR") : QStringLiteral("FAR");
    if (!ready())
        return queueFocus(QStringLiteral("FOCUS:Continuous:") + dir, speed,
                          QStringLiteral("focusContinuous queued (init/auth not ready). dir=%1 speed=%2")
                              .arg(dir, QString::number(speed)));
    return sendFocusContinuous(direction, speed);
}

bool Onvif::focusStep(int direction, float step)
{
    if (direction == 0) {
        log().warn(QStringLiteral("focusStep called with direction None"));
        return false;
    }
    // The step is clamped first, so a negative step becomes 0 and is rejected.
    step = std::max(std::min(step, 1.0f), 0.0f);
    if (step <= 0) {
        log().warn(QStringLiteral("focusStep called with non-positive step"));
        return false;
    }
    const QString dir = direction == 1 ? QStringLiteral("NEAR") : QStringLiteral("FAR");
    if (!ready())
        return queueFocus(QStringLiteral("FOCUS:Step:") + dir, step,
                          QStringLiteral("focusStep queued (init/auth not ready). dir=%1 step=%2")
                              .arg(dir, QString::number(step)));
    return sendFocusStep(direction, step);
}

bool Onvif::focusOnePush()
{
    if (!ready())
        return queueFocus(QStringLiteral("FOCUS:OnePush"), 0,
                          QStringLiteral("focusOnePush queued (init/auth not ready)"));
    return sendFocusOnePush();
}

bool Onvif::focusStop()
{
    if (!ready())
        return queueFocus(QStringLiteral("FOCUS:Stop"), 0,
                          QStringLiteral("focusStop queued (init/auth not ready)"));
    return sendFocusStop();
}

bool Onvif::getFocusStatus()
{
    if (!ready())
        return queueFocus(QStringLiteral("FOCUS:GetStatus"), 0,
                          QStringLiteral("getFocusStatus queued (init/auth not ready)"));
    return sendFocusGetStatus();
}

bool Onvif::setFocusMode(int mode)
{
    // Mode 1 is AUTO and mode 2 MANUAL; anything else is refused before queueing.
    if (mode != 1 && mode != 2) {
        log().error(QStringLiteral("setFocusMode called with Unspecified mode"));
        return false;
    }
    const QString m = mode == 1 ? QStringLiteral("AUTO") : QStringLiteral("MANUAL");
    if (!ready())
        return queueFocus(QStringLiteral("FOCUS:SetMode:") + m, 0,
                          QStringLiteral("setFocusMode queued (init/auth not ready). mode=") + m);
    return sendFocusSetMode(mode);
}

QString Onvif::imagingToken(const QString& failLabel, const QString& builder)
{
    // A missing token is reported once here, as status -1 under the caller's label.
    const QString token = defaultVideoSourceToken();
    if (token.isEmpty()) {
        log().error(builder + QStringLiteral(" failed: no valid VideoSourceToken"));
        emit status_message(-1, failLabel,
                            QStringLiteral("No valid VideoSourceToken available for imaging service"),
                            driverName);
    }
    return token;
}

bool Onvif::sendImaging(const char* operation, const QString& body, const QString& label,
                        const QString& urlLine, bool userCommand)
{
    // User focus commands end probe labelling; the GetMoveOptions request passes false and leaves
    // it as it is.
    if (userCommand)
        user_command_sent = true;
    sendSoap(imagingServiceUrl(), kImagingNs + QLatin1Char('/') + QLatin1String(operation), body, urlLine,
             label);
    return true;
}

namespace {

QString imagingOpen(const char* root, bool withSchema)
{
    // The tt namespace is declared only for bodies that use tt elements.
    QString open = QStringLiteral("<timg:%1 xmlns:timg=\"%2\"").arg(QLatin1String(root), kImagingNs);
    if (withSchema)
        open += QStringLiteral(" xmlns:tt=\"%1\"").arg(kSchemaNs);
    return open + QLatin1Char('>');
}

QString tokenElement(const QString& token)
{
    return QStringLiteral("<timg:VideoSourceToken>%1</timg:VideoSourceToken>").arg(xmlEscaped(token));
}

} // namespace

bool Onvif::sendFocusContinuous(int direction, float speed)
{
    const QString token =
        imagingToken(QStringLiteral("Focus:Continuous"), QStringLiteral("sendFocusContinuous"));
    if (token.isEmpty())
        return false;
    // The caller's speed is a fraction of full speed (0..1), sent as it is.
    const double value = (direction == 1 ? -1.0 : 1.0) * std::max(0.0, std::min(1.0, double(speed)));
    const QString body =
        imagingOpen("Move", true) + tokenElement(token) +
        QStringLiteral("<timg:Focus><tt:Continuous><tt:Speed>%1</tt:Speed></tt:Continuous></timg:Focus>"
                       "</timg:Move>")
            .arg(QString::number(value, 'f', 3));
    const QString dir = direction == 1 ? QStringLiteral("NEAR") : QStringLiteral("FAR");
    return sendImaging("Move", body, QStringLiteral("Focus:Continuous:") + dir,
                       QStringLiteral("Focus Continuous :: url="), true);
}

bool Onvif::sendFocusStep(int direction, float step)
{
    const QString token = imagingToken(QStringLiteral("Focus:Step"), QStringLiteral("sendFocusStep"));
    if (token.isEmpty())
        return false;
    // The first step asks for the move options. Their reply comes later, so that step still uses a
    // scale of 1.
    if (!focus_move_options_requested)
        requestFocusMoveOptions();
    step = std::max(std::min(step, 1.0f), 0.0f);
    double scale = 1.0;
    if (focus_move_options_valid) {
        scale = std::max(std::fabs(focus_distance_min), std::fabs(focus_distance_max));
        if (scale <= 0)
            scale = 1.0;
    }
    // The distance is ±step × 0.02 × scale, where scale is the larger of |min| and |max|. For
    // example FAR at 0.5 with min -3 and max 5 gives 0.5×0.02×5=0.05; NEAR at 1 without options
    // gives -0.02.
    const double distance = (direction == 1 ? -1.0 : 1.0) * step * 0.02 * scale;
    const QString body = imagingOpen("Move", true) + tokenElement(token) +
                         QStringLiteral("<timg:Focus><tt:Relative><tt:Distance>%1</tt:Distance></tt:Relative>"
                                        "</timg:Focus></timg:Move>")
                             .arg(QString::number(distance, 'f', 6));
    const QString dir = direction == 1 ? QStringLiteral("NEAR") : QStringLiteral("FAR");
    return sendImaging("Move", body, QStringLiteral("Focus:Step:") + dir,
                       QStringLiteral("Focus Step :: url="), true);
}

bool Onvif::sendFocusStop()
{
    const QString token = imagingToken(QStringLiteral("Focus:Stop"), QStringLiteral("sendFocusStop"));
    if (token.isEmpty())
        return false;
    const QString body = imagingOpen("Stop", false) + tokenElement(token) +
                         QStringLiteral("<timg:Focus>true</timg:Focus></timg:Stop>");
    return sendImaging("Stop", body, QStringLiteral("Focus:Stop"), QStringLiteral("Focus Stop :: url="),
                       true);
}

bool Onvif::sendFocusGetStatus()
{
    const QString token =
        imagingToken(QStringLiteral("Focus:GetStatus"), QStringLiteral("sendFocusGetStatus"));
    if (token.isEmpty())
        return false;
    if (imagingServiceUrl().isEmpty()) {
        log().error(QStringLiteral("sendFocusGetStatus failed: imaging service URL is empty"));
        emit status_message(-1, QStringLiteral("Focus:GetStatus"),
                            QStringLiteral("Invalid ONVIF imaging service URL"), driverName);
        return false;
    }
    const QString body = imagingOpen("GetImagingSettings", false) + tokenElement(token) +
                         QStringLiteral("</timg:GetImagingSettings>");
    return sendImaging("GetImagingSettings", body, QStringLiteral("Focus:GetStatus"),
                       QStringLiteral("Focus GetStatus :: url="), true);
}

bool Onvif::sendFocusSetMode(int mode)
{
    const QString token = imagingToken(QStringLiteral("Focus:SetMode"), QStringLiteral("sendFocusSetMode"));
    if (token.isEmpty())
        return false;
    // A token that looks like a profile token is only warned about; the request is still sent.
    if (token.startsWith(QLatin1String("MediaProfile"), Qt::CaseInsensitive))
        log().warn(QStringLiteral("sendFocusSetMode: VideoSourceToken='") + token +
                   QStringLiteral("' looks like a profile token; expected a SourceToken like '000'"));
    if (mode != 1 && mode != 2) {
        log().error(QStringLiteral("sendFocusSetMode with Unspecified mode"));
        return false;
    }
    const QString m = mode == 1 ? QStringLiteral("AUTO") : QStringLiteral("MANUAL");
    // The tr2 prefix is bound to the imaging namespace here; ForcePersistence asks the camera to
    // keep the setting.
    const QString body =
        QStringLiteral("<tr2:SetImagingSettings xmlns:tr2=\"%1\" xmlns:tt=\"%2\">"
                       "<tr2:VideoSourceToken>%3</tr2:VideoSourceToken><tr2:ImagingSettings><tt:Focus>"
                       "<tt:AutoFocusMode>%4</tt:AutoFocusMode></tt:Focus></tr2:ImagingSettings>"
                       "<tr2:ForcePersistence>true</tr2:ForcePersistence></tr2:SetImagingSettings>")
            .arg(kImagingNs, kSchemaNs, xmlEscaped(token), m);
    return sendImaging("SetImagingSettings", body, QStringLiteral("Focus:SetMode:") + m,
                       QStringLiteral("Focus SetMode :: url="), true);
}

bool Onvif::sendFocusOnePush()
{
    log().info(QStringLiteral("Focus OnePush -> using SetMode(AUTO)"));
    // One-push focus is done as a switch to AUTO focus mode.
    return sendFocusSetMode(1);
}

void Onvif::requestFocusMoveOptions()
{
    if (focus_move_options_requested)
        return;
    // The flag is set before the token check, so the options are asked for only once, even when
    // that first attempt is skipped.
    focus_move_options_requested = true;
    const QString token = defaultVideoSourceToken();
    if (token.isEmpty()) {
        log().warn(QStringLiteral("GetMoveOptions skipped: no video source token"));
        return;
    }
    const QString body =
        imagingOpen("GetMoveOptions", false) + tokenElement(token) + QStringLiteral("</timg:GetMoveOptions>");
    sendImaging("GetMoveOptions", body, QStringLiteral("Focus:GetMoveOptions"),
                QStringLiteral("GetMoveOptions :: url="), false);
}

void Onvif::parseFocusMoveOptions(const QString& reply)
{
    if (!replyRefusal(reply).isEmpty()) {
        log().warn(QStringLiteral("GetMoveOptions: Relative/Distance Min/Max not found"));
        return;
    }
    QXmlStreamReader xml(reply);
    // Min and Max count only inside a Relative and then Distance element of the ver10 schema
    // namespace. For example Relative/Distance with Min -5 and Max 5 gives a range of -5..5.
    // readElementText consumes each Min/Max end tag.
    bool inRelative = false, inDistance = false;
    std::optional<double> min, max;
    auto schema = [&xml]() { return xml.namespaceUri().contains(QLatin1String("ver10/schema")); };
    auto is = [&xml](const char* n) {
        return xml.name().compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (is("Relative") && schema()) {
                inRelative = true;
            } else if (inRelative && is("Distance") && schema()) {
                inDistance = true;
            } else if (inRelative && inDistance && (is("Min") || is("Max"))) {
                const bool isMin = is("Min");
                bool ok = false;
                const double v = xml.readElementText().trimmed().toDouble(&ok);
                if (ok)
                    (isMin ? min : max) = v;
            }
        } else if (xml.isEndElement()) {
            if (is("Distance") && schema())
                inDistance = false;
            else if (is("Relative") && schema())
                inRelative = false;
        }
    }
    if (xml.hasError()) {
        log().warn(QStringLiteral("parseFocusMoveOptions XML error: ") + xml.errorString());
        return;
    }
    // Both bounds are needed; otherwise the earlier values and validity stay as they were.
    if (!min || !max) {
        log().warn(QStringLiteral("GetMoveOptions: Relative/Distance Min/Max not found"));
        return;
    }
    focus_distance_min = float(*min);
    focus_distance_max = float(*max);
    focus_move_options_valid = true;
    if (debug)
        log().info(QStringLiteral("Focus MoveOptions Relative/Distance: min=%1 max=%2")
                       .arg(QString::number(*min, 'f', 6), QString::number(*max, 'f', 6)));
}

// ---- probe cache ----

QJsonObject Onvif::exportProbeCache()
{
    // Exporting needs a service table and a profile token; otherwise the empty object means there
    // is nothing to cache.
    if (services_dictionnary.isEmpty())
        return QJsonObject();
    const QString profile = !firstProfile().isEmpty() ? firstProfile() : profile_token;
    if (profile.isEmpty())
        return QJsonObject();
    QString source = parser ? parser->sourceTokenMap().value(profile) : QString();
    if (source.isEmpty())
        source = video_source_token;
    QJsonObject services;
    for (auto it = services_dictionnary.begin(); it != services_dictionnary.end(); ++it)
        services.insert(it.key(), it.value());
    // The defaults and limits are laid out exactly as loadProbeCache reads them back.
    QJsonObject defaults{{QStringLiteral("profile_token"), profile},
                         {QStringLiteral("media_flavor"), mediaFlavorKey()}};
    if (!source.isEmpty())
        defaults.insert(QStringLiteral("video_source_token"), source);
    const QJsonObject limits{
        {QStringLiteral("x_max"), double(ptz_config ? ptz_config->getContinuousXMax() : x_max)},
        {QStringLiteral("y_max"), double(ptz_config ? ptz_config->getContinuousYMax() : y_max)},
        {QStringLiteral("z_max"), double(ptz_config ? ptz_config->getContinuousZMax() : z_max)}};
    // cache_format 1 and the target block are what validateProbeCache checks; the target holds no
    // password.
    return QJsonObject{
        {QStringLiteral("cache_format"), 1},
        {QStringLiteral("created_utc"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("driver"), QStringLiteral("onvif")},
        {QStringLiteral("target"), QJsonObject{{QStringLiteral("proto"), protocol},
                                               {QStringLiteral("ip"), ip},
                                               {QStringLiteral("port"), port},
                                               {QStringLiteral("user"), user}}},
        {QStringLiteral("data"),
         QJsonObject{{QStringLiteral("onvif"), QJsonObject{{QStringLiteral("services_dictionnary"), services},
                                                           {QStringLiteral("defaults"), defaults},
                                                           {QStringLiteral("limits"), limits}}}}}};
}

bool Onvif::validateProbeCache(const QJsonObject& cache, QString* error) const
{
    auto fail = [error](const char* text) {
        if (error)
            *error = QLatin1String(text);
        return false;
    };
    const QJsonValue format = cache.value(QLatin1String("cache_format"));
    // cache_format must be the number 1; a string or any other number is refused.
    if (!format.isDouble() || format.toDouble() != 1.0)
        return fail("Invalid cache_format (expected 1)");
    if (cache.value(QLatin1String("driver"))
            .toString()
            .compare(QLatin1String("onvif"), Qt::CaseInsensitive) != 0)
        return fail("Cache driver mismatch (expected onvif)");
    const QJsonObject target = cache.value(QLatin1String("target")).toObject();
    auto same = [&target](const char* key, const QString& value) {
        return target.value(QLatin1String(key)).toString().compare(value, Qt::CaseInsensitive) == 0;
    };
    // The target is compared, case-insensitively, with this driver's protocol, ip, port and user,
    // so a cache made for another camera or account is refused.
    if (!same("proto", protocol) || !same("ip", ip) || !same("port", port) || !same("user", user))
        return fail("Cache target mismatch (proto/ip/port/user)");
    return true;
}

bool Onvif::loadProbeCache(QJsonObject cache, QString* error)
{
    QString scratch;
    // A local string stands in for a null error pointer, so that every later write is valid.
    if (!error)
        error = &scratch;
    error->clear();
    if (!validateProbeCache(cache, error))
        return false;
    const QJsonObject data =
        cache.value(QLatin1String("data")).toObject().value(QLatin1String("onvif")).toObject();
    if (data.isEmpty()) {
        *error = QStringLiteral("Missing data.onvif");
        return false;
    }
    const QJsonObject services = data.value(QLatin1String("services_dictionnary")).toObject();
    if (services.isEmpty()) {
        *error = QStringLiteral("Missing data.onvif.services_dictionnary");
        return false;
    }
    // The service table is replaced before the profile check, so a cache refused for a missing
    // profile token still leaves its services in place.
    services_dictionnary.clear();
    for (auto it = services.begin(); it != services.end(); ++it)
        services_dictionnary.insert(it.key(), it.value().toString());
    if (!services_dictionnary.contains(kDeviceNs))
        services_dictionnary.insert(kDeviceNs, deviceServiceUrl());
    const QJsonObject defaults = data.value(QLatin1String("defaults")).toObject();
    profile_token = defaults.value(QLatin1String("profile_token")).toString();
    video_source_token = defaults.value(QLatin1String("video_source_token")).toString();
    const QString flavor = defaults.value(QLatin1String("media_flavor")).toString();
    if (!flavor.isEmpty())
        setMediaFlavorFromString(flavor);
    if (profile_token.isEmpty()) {
        *error = QStringLiteral("Missing data.onvif.defaults.profile_token");
        return false;
    }
    if (video_source_token.isEmpty() && debug)
        log().info(QStringLiteral("probe cache: no video_source_token stored (focus/imaging commands may be "
                                  "unavailable until runtime resolution)"));
    const QJsonObject limits = data.value(QLatin1String("limits")).toObject();
    if (!limits.isEmpty()) {
        // Missing limit keys default to 1.0.
        x_max = float(limits.value(QLatin1String("x_max")).toDouble(1.0));
        y_max = float(limits.value(QLatin1String("y_max")).toDouble(1.0));
        z_max = float(limits.value(QLatin1String("z_max")).toDouble(1.0));
    }
    // cache_loaded makes the next clock reply skip straight to the ready state.
    cache_loaded = true;
    if (media_flavor == 0)
        media_flavor = preferredMediaFlavor();
    if (debug)
        log().info(QStringLiteral("probe cache loaded. profile=") + profile_token +
                   QStringLiteral(" media=") + mediaFlavorName());
    return true;
}
