#pragma once

// Driver of Hanwha cameras: every request is a GET of the PTZ control or configuration
// CGI naming a sub-menu and an action. A click moves toward the point and is stopped
// 300 ms later; reply bodies are checked, so an "NG" reply becomes a status message.

#include "nativeptzinterface.h"

class QTimer;

class Hanwhaptz : public NativePTZInterface
{
    Q_OBJECT

public:
    Hanwhaptz(QString protocol, QString ip, QString port, QString user, QString password,
              QString panTiltFactor, QString zoomFactor, QString channel, int probe, bool debug);

    int do_PTZ(QString type, bool zoomOnly, float x, float y, float z, int frameWidth, int frameHeight,
               int channel, int areaWidth, int areaHeight) override;
    int do_Preset(QString action, QString tokenOrNumber, QString name) override;
    bool hasPtz() override { return true; }
    QString capabilities() override { return QStringLiteral("clic, area, joystick"); }
    bool checksResponseBody() override { return true; }
    int parseResponseStatus(QString command, QString body, QString* error) override;

    QString getChannel() const { return channel; }

    static int toSpeed(float v);
    static bool isZeroMove(float x, float y, float z);
    // channelFilter < 0 keeps every channel.
    static QVector<PresetInfo> parsePresetList(const QString& body, int channelFilter);
    static QVector<PresetInfo> parsePresetText(const QString& body, int channelFilter);

public slots:
    void security_stop();
    void stop_false_clic();

private:
    using Params = QList<QPair<QString, QString>>;
    QString controlUrl() const;
    QString configUrl() const;
    static QString buildRequest(const QString& address, const QString& submenu, const QString& action,
                                const Params& params);
    void sendRequest(const QString& label, const QString& request, const QString& note);
    void onPresetReply(int status, QString command, QString response);

    QTimer* securityStopTimer = nullptr;
    bool falseClickPending = false;
};
