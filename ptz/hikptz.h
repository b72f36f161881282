#pragma once

// Driver of cameras with the ISAPI PTZ control interface: continuous moves and
// positioning on a clicked point or a selected rectangle, each one XML PUT.

#include "nativeptzinterface.h"

class QTimer;

class HikPtz : public NativePTZInterface
{
    Q_OBJECT

public:
    HikPtz(QString protocol, QString ip, QString port, QString user, QString password, QString panTiltFactor,
           QString zoomFactor, QString channel, int probe, bool debug);

    int do_PTZ(QString type, bool zoomOnly, float x, float y, float z, int frameWidth, int frameHeight,
               int channel, int areaWidth, int areaHeight) override;
    int do_Preset(QString action, QString tokenOrNumber, QString name) override;
    QString capabilities() override { return QStringLiteral("clic, area, joystick"); }

public slots:
    void security_stop();

private:
    void sendContinuous(int ch, const QByteArray& body);
    void sendPosition(int ch, int x1, int y1, int x2, int y2);

    QTimer* securityStopTimer = nullptr;
};
