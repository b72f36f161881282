/*
 * Drives Hanwha cameras through GET requests built by buildRequest. Moves, stops and preset goto
 * use the ptzcontrol CGI, while listing, adding and removing presets use the ptzconfig CGI.
 * sendRequest marks the driver busy. do_PTZ and do_Preset refuse work while it is busy, except
 * that a zero move arms a 150 ms stop retry. Replies to preset lists reach onPresetReply through
 * send_request_finished_ex; it parses JSON or falls back to Channel.N.Preset.M.Name= lines, then
 * emits presetsListed. parseResponseStatus maps OK and NG bodies to status codes and hands every
 * other body to the base class.
 */
#include "hanwhaptz.h"

#include "ptzmath.h"
#include "zrlogger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace {

const ZRLogger& log()
{
    static const ZRLogger l(QStringLiteral("HANWHA PTZ"));
    return l;
}

// -1 when the value is missing or no integer.
int jsonInt(const QJsonValue& v)
{
    // A number may arrive as a JSON number or as a string. toInt(-1) also yields -1 for a
    // fractional double such as 2.5.
    if (v.isDouble())
        return v.toInt(-1);
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok);
        return ok ? n : -1;
    }
    return -1;
}

bool isPresetNumber(const QString& token)
{
    bool ok = false;
    // Anything toInt reads after trimming counts as a preset number, signs included, so " -3 "
    // passes.
    token.trimmed().toInt(&ok);
    return !token.trimmed().isEmpty() && ok;
}

} // namespace

Hanwhaptz::Hanwhaptz(QString protocol, QString ip, QString port, QString user, QString password,
                     QString panTiltFactor, QString zoomFactor, QString channel, int probe, bool debug)
    : NativePTZInterface(protocol, ip, port, user, password, panTiltFactor, zoomFactor, channel, probe, debug)
{
    log().info(QStringLiteral("CREATE ") + ip + QStringLiteral(" : ") + port);
    driverName = QStringLiteral("HANWHA");
    securityStopTimer = new QTimer(this);
    securityStopTimer->setSingleShot(true);
    connect(securityStopTimer, &QTimer::timeout, this, &Hanwhaptz::security_stop);
    // With a direct connection, onPresetReply runs synchronously in whichever thread emits the
    // signal, each time it is emitted.
    connect(this, &NativePTZInterface::send_request_finished_ex, this, &Hanwhaptz::onPresetReply,
            Qt::DirectConnection);
}

QString Hanwhaptz::controlUrl() const
{
    return protocol + QStringLiteral("://") + ip + QLatin1Char(':') + port +
           QStringLiteral("/stw-cgi/ptzcontrol.cgi");
}

QString Hanwhaptz::configUrl() const
{
    // The configuration address is derived by swapping the path in the control address, so both
    // always share protocol, host and port.
    QString url = controlUrl();
    return url.replace(QLatin1String("/stw-cgi/ptzcontrol.cgi"), QLatin1String("/stw-cgi/ptzconfig.cgi"));
}

QString Hanwhaptz::buildRequest(const QString& address, const QString& submenu, const QString& action,
                                const Params& params)
{
    // msubmenu and action always come first, followed by params in the order given.
    Params all{{QStringLiteral("msubmenu"), submenu}, {QStringLiteral("action"), action}};
    all += params;
    QStringList items;
    for (const auto& p : all) {
        // A pair with an empty value is dropped, so an empty channel or token never reaches the
        // URL. Keys and values are percent-encoded, so a Name of "a b" is sent as Name=a%20b.
        if (p.second.isEmpty())
            continue;
        items << QString::fromLatin1(QUrl::toPercentEncoding(p.first)) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(p.second));
    }
    return address + QLatin1Char('?') + items.join(QLatin1Char('&'));
}

void Hanwhaptz::sendRequest(const QString& label, const QString& request, const QString& note)
{
    command = label;
    if (debug)
        log().info(QStringLiteral("%1 :: %2").arg(note, request));
    // The driver is marked busy before the GET goes out, so any do_PTZ or do_Preset call made
    // before the reply is rejected.
    idle = false;
    sendGet(request);
}

int Hanwhaptz::toSpeed(float v)
{
    // The value is rounded half away from zero and then clamped, so 2.5 gives 3 and -150.4 gives
    // -100.
    return std::clamp(ptz::roundHalfAway(v), -100, 100);
}

bool Hanwhaptz::isZeroMove(float x, float y, float z)
{
    // The 1e-5 tolerance treats tiny float residue as no movement.
    return std::fabs(x) <= 1e-5f && std::fabs(y) <= 1e-5f && std::fabs(z) <= 1e-5f;
}

int Hanwhaptz::do_PTZ(QString type, bool, float x, float y, float z, int frameWidth, int frameHeight,
                      int channelArg, int areaWidth, int areaHeight)
{
    if (!idle) {
        if (isZeroMove(x, y, z) && !securityStopTimer->isActive())
            securityStopTimer->start(150);
        return -1;
    }
    // An explicit channel of 0 or more wins. Otherwise the stored channel is used, and -1 means no
    // Channel parameter is sent.
    int C = channelArg;
    if (C < 0)
        C = channel.isEmpty() ? -1 : ptz::intValue(channel);

    auto has = [&type](const char* word) { return type.contains(QLatin1String(word), Qt::CaseInsensitive); };
    const int W = frameWidth, H = frameHeight;
    QString submenu;
    Params params;
    // A continuous move with all speeds zero becomes a stop of every operation.
    if (has("ContinuousMove") && isZeroMove(x, y, z)) {
        submenu = QStringLiteral("stop");
        params << qMakePair(QStringLiteral("OperationType"), QStringLiteral("All"));
    } else if (has("ContinuousMove")) {
        float xs = x, ys = y, zs = z;
        // The factors scale only non-zero axes. Zoom is omitted when it rounds to 0, while Pan and
        // Tilt are always sent.
        if ((x != 0 || y != 0) && !panTiltFactor.isEmpty()) {
            const float f = float(ptz::factorValue(panTiltFactor));
            xs = x * f;
            ys = y * f;
        }
        if (z != 0 && !zoomFactor.isEmpty())
            zs = z * float(ptz::factorValue(zoomFactor));
        const int zoom = toSpeed(zs);
        submenu = QStringLiteral("continuous");
        params << qMakePair(QStringLiteral("Pan"), QString::number(toSpeed(xs)))
               << qMakePair(QStringLiteral("Tilt"), QString::number(toSpeed(ys)));
        if (zoom != 0)
            params << qMakePair(QStringLiteral("Zoom"), QString::number(zoom));
        params << qMakePair(QStringLiteral("NormalizedSpeed"), QStringLiteral("True"));
    } else if (has("zoom") || (has("clic") && has("right"))) {
        submenu = QStringLiteral("relative");
        params << qMakePair(QStringLiteral("ZoomPulse"),
                            has("zoomtelemax") ? QStringLiteral("9999") : QStringLiteral("-9999"));
    } else if (has("clic") && !has("right") && W > 0 && H > 0) {
        // The click's offset from the frame centre is scaled so that a distance of min(W,H) maps
        // to 100, with y inverted. For W 1920, H 1080, x 1500 and y 270, Pan is
        // (1500-960)*100/1080 = 50 and Tilt is -(270-540)*100/1080 = 25.
        const float M = float(std::min(W, H));
        const int P = toSpeed(float(ptz::roundHalfAway((x - float(W) * 0.5f) * 100.0f / M)));
        const int T = toSpeed(float(-ptz::roundHalfAway((y - float(H) * 0.5f) * 100.0f / M)));
        submenu = QStringLiteral("continuous");
        params << qMakePair(QStringLiteral("Pan"), QString::number(P))
               << qMakePair(QStringLiteral("Tilt"), QString::number(T))
               << qMakePair(QStringLiteral("NormalizedSpeed"), QStringLiteral("True"));
        // The click is labelled as a ContinuousMove, and the flag schedules a stop 300 ms after
        // the request is sent, so a click gives only a short nudge.
        falseClickPending = true;
        type = QStringLiteral("ContinuousMove");
    } else if (has("area") && W > 0 && H > 0 && areaWidth > 0 && areaHeight > 0) {
        // Corners are in ten-thousandths of the frame, truncated and clamped to 0..10000. For x
        // 480, area width 960 and W 1920, X1 is 2500 and X2 is 7500.
        auto corner = [](float v) { return QString::number(std::clamp(ptz::truncated(v), 0, 10000)); };
        submenu = QStringLiteral("areazoom");
        params << qMakePair(QStringLiteral("X1"), corner(x * 10000.0f / float(W)))
               << qMakePair(QStringLiteral("Y1"), corner(y * 10000.0f / float(H)))
               << qMakePair(QStringLiteral("X2"), corner((float(areaWidth) + x) * 10000.0f / float(W)))
               << qMakePair(QStringLiteral("Y2"), corner((float(areaHeight) + y) * 10000.0f / float(H)))
               << qMakePair(QStringLiteral("Type"), QStringLiteral("ZoomIn"));
    } else if (has("STOP")) {
        submenu = QStringLiteral("stop");
        params << qMakePair(QStringLiteral("OperationType"), QStringLiteral("All"));
    } else {
        log().warn(QStringLiteral("unknown type ") + type);
        return -1;
    }
    if (C >= 0)
        params << qMakePair(QStringLiteral("Channel"), QString::number(C));
    const QString request = buildRequest(controlUrl(), submenu, QStringLiteral("control"), params);
    // The channel actually used is stored, so that security_stop and preset replies reuse it.
    if (C >= 0)
        channel = QString::number(C);
    sendRequest(type, request, QStringLiteral("final request"));
    if (falseClickPending) {
        falseClickPending = false;
        QTimer::singleShot(300, this, &Hanwhaptz::stop_false_clic);
    }
    return 1;
}

void Hanwhaptz::security_stop()
{
    // If the driver is still busy, this STOP counts as a zero move and re-arms the 150 ms timer,
    // so the stop is retried until it is accepted.
    do_PTZ(QStringLiteral("STOP"), false, 0, 0, 0, -1, -1, ptz::intValue(channel), -1, -1);
}

void Hanwhaptz::stop_false_clic()
{
    log().info(QStringLiteral("stop false clic"));
    security_stop();
}

int Hanwhaptz::do_Preset(QString action, QString tokenOrNumber, QString)
{
    // Unlike do_PTZ, presets fall back to channel 1 when none is stored. Only listing, adding and
    // removing attach this channel.
    const int P = channel.isEmpty() ? 1 : ptz::intValue(channel);
    if (!idle) {
        log().warn(QStringLiteral("preset request rejected: previous request still running"));
        return -1;
    }
    const QString token = tokenOrNumber.trimmed();
    auto is = [&action](const char* name) {
        return action.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    Params channelParam;
    if (P >= 0)
        channelParam << qMakePair(QStringLiteral("Channel"), QString::number(P));
    const QString presetKey = QStringLiteral("Preset");

    if (is("GotoPreset")) {
        if (token.isEmpty()) {
            log().error(QStringLiteral("GotoPreset missing preset id"));
            return -1;
        }
        if (!isPresetNumber(token)) {
            log().error(QStringLiteral("GotoPreset supports preset ID only"));
            return -1;
        }
        // Goto accepts numeric preset IDs only; empty and non-numeric tokens are rejected with
        // distinct log messages.
        sendRequest(QStringLiteral("Preset:GotoPreset"),
                    buildRequest(controlUrl(), QStringLiteral("preset"), QStringLiteral("control"),
                                 {{presetKey, token}}),
                    QStringLiteral("preset goto"));
    } else if (is("ListPresets")) {
        sendRequest(QStringLiteral("Preset:ListPresets"),
                    buildRequest(configUrl(), QStringLiteral("preset"), QStringLiteral("view"), channelParam),
                    QStringLiteral("preset list"));
    } else if (is("SetPreset")) {
        if (!isPresetNumber(token)) {
            log().error(QStringLiteral("SetPreset requires numeric preset id"));
            return -1;
        }
        // The name argument is ignored. The stored name is always Preset followed by the number,
        // so token 4 becomes Preset4.
        Params params{{presetKey, token}, {QStringLiteral("Name"), QStringLiteral("Preset%1").arg(token)}};
        sendRequest(
            QStringLiteral("Preset:SetPreset"),
            buildRequest(configUrl(), QStringLiteral("preset"), QStringLiteral("add"), params + channelParam),
            QStringLiteral("preset add"));
    } else if (is("RemovePreset")) {
        // Removal accepts any non-empty token, numeric or not.
        if (token.isEmpty()) {
            log().error(QStringLiteral("RemovePreset missing preset id"));
            return -1;
        }
        Params params{{presetKey, token}};
        sendRequest(QStringLiteral("Preset:RemovePreset"),
                    buildRequest(configUrl(), QStringLiteral("preset"), QStringLiteral("remove"),
                                 params + channelParam),
                    QStringLiteral("preset remove"));
    } else {
        log().warn(QStringLiteral("unknown preset action :: ") + action);
        return -1;
    }
    return 1;
}

void Hanwhaptz::onPresetReply(int status, QString command, QString response)
{
    // Only successful replies to a preset list are handled. Replies to any other command are
    // ignored here.
    if (status < 0 || command.compare(QLatin1String("Preset:ListPresets"), Qt::CaseInsensitive) != 0)
        return;
    // Without a stored channel the filter is -1, which keeps every channel, and "-1" is emitted as
    // the channel.
    const int B = channel.isEmpty() ? -1 : ptz::intValue(channel);
    // This JSON check only logs. parsePresetList decides on its own which parser to use.
    if (debug && !QJsonDocument::fromJson(response.toUtf8()).isObject())
        log().info(QStringLiteral("preset list is not JSON, trying text/plain parser"));
    const QVector<PresetInfo> presets = parsePresetList(response, B);
    if (debug)
        log().info(QStringLiteral("parsed %1 presets").arg(presets.size()));
    emit presetsListed(presets, QString::number(B));
}

QVector<NativePTZInterface::PresetInfo> Hanwhaptz::parsePresetList(const QString& body, int B)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    // A body that fails to parse, or that is not a JSON object, goes to the line parser.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return parsePresetText(body, B);
    QVector<PresetInfo> presets;
    // The expected shape is PTZPresets: [{Channel, Presets: [{Preset, Name}]}]. An entry whose
    // Channel is missing gets -1 and is dropped whenever a filter is set.
    for (const QJsonValue& channelValue : doc.object().value(QLatin1String("PTZPresets")).toArray()) {
        const QJsonObject element = channelValue.toObject();
        const int ch = jsonInt(element.value(QLatin1String("Channel")));
        if (B >= 0 && B != ch)
            continue;
        for (const QJsonValue& presetValue : element.value(QLatin1String("Presets")).toArray()) {
            const QJsonObject preset = presetValue.toObject();
            const int number = jsonInt(preset.value(QLatin1String("Preset")));
            // Entries whose number is missing or negative are skipped. An empty name becomes
            // Preset<n>, and the third field records "Channel=<ch>".
            if (number < 0)
                continue;
            QString name = preset.value(QLatin1String("Name")).toString();
            if (name.isEmpty())
                name = QStringLiteral("Preset%1").arg(number);
            presets.append({QString::number(number), name, QStringLiteral("Channel=%1").arg(ch)});
        }
    }
    return presets;
}

QVector<NativePTZInterface::PresetInfo> Hanwhaptz::parsePresetText(const QString& body, int B)
{
    // The body is split on any run of CR or LF characters. A line "Channel.0.Preset.3.Name=Home"
    // gives number 3, name Home and "Channel=0"; the name capture takes the rest of the line,
    // including any further '='.
    static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
    static const QRegularExpression pattern(QStringLiteral("Channel\\.(\\d+)\\.Preset\\.(\\d+)\\.Name=(.*)"));
    QVector<PresetInfo> presets;
    for (const QString& raw : body.split(breaks, Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = pattern.match(raw.trimmed());
        if (!m.hasMatch())
            continue;
        bool okChannel = false, okNumber = false;
        const int ch = m.captured(1).toInt(&okChannel);
        const int number = m.captured(2).toInt(&okNumber);
        if (!okChannel || !okNumber || (B >= 0 && B != ch))
            continue;
        QString name = m.captured(3).trimmed();
        if (name.isEmpty())
            name = QStringLiteral("Preset%1").arg(number);
        presets.append({QString::number(number), name, QStringLiteral("Channel=%1").arg(ch)});
    }
    return presets;
}

int Hanwhaptz::parseResponseStatus(QString command, QString body, QString* error)
{
    // An empty body or one starting with NG returns -2, and one starting with OK returns 1. The
    // error text of an NG reply is capped at 500 characters.
    if (error)
        error->clear();
    const QString t = body.trimmed();
    if (t.isEmpty()) {
        if (error)
            *error = QStringLiteral("Empty response");
        return -2;
    }
    if (t.startsWith(QLatin1String("OK"), Qt::CaseInsensitive))
        return 1;
    if (t.startsWith(QLatin1String("NG"), Qt::CaseInsensitive)) {
        if (error)
            *error = t.left(500);
        return -2;
    }
    return NativePTZInterface::parseResponseStatus(command, body, error);
}
