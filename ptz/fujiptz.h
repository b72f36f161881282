#pragma once

// Zoom-only driver of lens controllers answering "/xaccma.cgi" commands: continuous
// zoom in, out and stop, a jump to either end, and the zoom speed.

#include "nativeptzinterface.h"

class QTimer;

class Fujiptz : public NativePTZInterface
{
    Q_OBJECT

public:
    Fujiptz(QString protocol, QString ip, QString port, QString user, QString password, QString panTiltFactor,
            QString zoomFactor, QString channel, int probe, bool debug);
    ~Fujiptz() override;

    int do_PTZ(QString type, bool zoomOnly, float x, float y, float z, int frameWidth, int frameHeight,
               int channel, int areaWidth, int areaHeight) override;
    int do_Preset(QString action, QString tokenOrNumber, QString name) override;
    QString capabilities() override { return QStringLiteral("zoom"); }
    int set_zoom(double factor);

public slots:
    void security_stop();

private:
    QString xaccmaUrl() const;

    QTimer* securityStopTimer = nullptr;
};
