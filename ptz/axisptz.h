#pragma once

// Driver of AXIS cameras: moves and server presets through the PTZ CGI and its
// configuration companion, optical magnification through the JSON optics interface.
// A start-up probe finds which of the two the camera has. A request that arrives
// while the probe runs or another request is in flight is held (the latest wins) and
// replayed when a reply arrives.

#include "nativeptzinterface.h"

#include <QJsonObject>

#include <optional>

class QTimer;

class AxisPtz : public NativePTZInterface
{
    Q_OBJECT

public:
    struct PendingPtzRequest
    {
        QString type;
        bool zoomOnly = false;
        float x = 0, y = 0, z = 0;
        int frameWidth = -1, frameHeight = -1, channel = 1, areaWidth = -1, areaHeight = -1;
        quint64 serial = 0;
    };

    AxisPtz(QString protocol, QString ip, QString port, QString user, QString password, QString panTiltFactor,
            QString zoomFactor, QString channel, int probe, bool debug);

    int do_PTZ(QString type, bool zoomOnly, float x, float y, float z, int frameWidth, int frameHeight,
               int channel, int areaWidth, int areaHeight) override;
    int do_Preset(QString action, QString tokenOrNumber, QString name) override;
    bool hasPtz() override { return true; }
    QString capabilities() override;

    bool isDriverReady() const { return driverReady; }
    bool isProbeDone() const { return probeDone; }
    bool isOpticsSupported() const { return opticsSupported; }
    bool isPtzSupported() const { return ptzSupported; }
    double getMaxMagnification() const { return maxMagnification; }
    double getCurrentMagnification() const { return currentMagnification; }
    bool hasPendingRequest() const { return pendingRequest.has_value(); }

    // Reply body rules, in one place for the handler and its tests.
    static bool isHtmlResponse(const QString& body);
    static bool isUnauthorizedHtml(const QString& body);
    static bool findTextError(const QString& body, QString* error);
    static bool parseOpticsReply(const QString& body, QJsonObject* data, QString* error);
    static QVector<PresetInfo> parsePresetList(const QString& body);
    static QByteArray opticsRequestBody(const QString& method, const QJsonObject& params);
    static double clampMagnification(double value, double maxMagnification);

public slots:
    void security_stop();
    void on_request_finished_ex(int status, QString command, QString response);

private:
    int doPtz(const PendingPtzRequest& request, bool fromUser);
    int doPreset(const QString& action, const QString& tokenOrNumber, const QString& name, bool fromUser);
    bool admitted() const;
    void deferPtz(const PendingPtzRequest& request);

    QString baseUrl() const;
    QString ptzUrl() const { return baseUrl() + QStringLiteral("/axis-cgi/com/ptz.cgi"); }
    QString ptzConfigUrl() const { return baseUrl() + QStringLiteral("/axis-cgi/com/ptzconfig.cgi"); }
    QString opticsUrl() const { return baseUrl() + QStringLiteral("/axis-cgi/opticscontrol.cgi"); }
    QString probeLabel(const QString& name) const;
    static QString stripProbeLabel(const QString& command);
    int presetChannel() const;

    void sendOptics(const QString& label, const QString& method, const QJsonObject& params);
    void probeOpticsCapabilities();
    void queryOpticsCapabilities();
    void queryOptics();
    void setMagnification(double m);
    void startProbe();
    void probePtzPosition();
    void handleProbeStep(int status, const QString& step, const QString& response);
    void concludeProbe();
    void reportCapabilities();
    void flushPendingRequest();

    QTimer* securityStopTimer = nullptr;
    bool capabilitiesReported = false;
    bool probeRequested = false;
    bool userCommandIssued = false;
    bool driverReady = false;
    bool probeDone = false;
    bool opticsSupported = false;
    bool ptzSupported = false;
    bool magnificationKnown = false;
    double maxMagnification = 0.0;
    double currentMagnification = 1.0;
    std::optional<PendingPtzRequest> pendingRequest;
    QString pendingPresetAction, pendingPresetToken, pendingPresetName;
    // Serial of the newest request a caller made, and of the stop that armed the
    // safety timer: a held request or a safety stop older than an executed one is
    // stale and is dropped instead of undoing the newer command.
    quint64 requestSerial = 0;
    quint64 securityStopSerial = 0;
};
