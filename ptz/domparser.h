#pragma once

// Reads the SOAP replies of an ONVIF device into plain values with libxml2 and XPath
// (elements addressed by local name, so prefixes never matter): the service table,
// the camera clock, the media profiles and their tokens, the PTZ node's ranges, the
// presets and the position. What concerns PTZ goes into the Onvif_ptz model it owns.

#include "onvif_ptz.h"

#include <QHash>
#include <QObject>
#include <QString>

class DomParser : public QObject
{
    Q_OBJECT

public:
    DomParser();
    ~DomParser() override;

    QHash<QString, QString> getServices(const QString& reply);
    QHash<QString, QString> getCapabilities(const QString& reply);
    QString getSystemDateAndTime(const QString& reply);
    Onvif_ptz* getProfiles(const QString& reply);
    Onvif_ptz* getNodes(const QString& reply);
    Onvif_ptz* getPresets(const QString& reply);
    Onvif_ptz* getStatus(const QString& reply);
    QString getFaultText(const QString& reply);
    QString getValue(const QString& reply, QString tag);

    QHash<QString, QString> encoderTokenMap() const { return profileEncoderTokens; }
    QHash<QString, QString> sourceTokenMap() const { return profileSourceTokens; }
    QHash<QString, QString> serviceMap() const { return serviceAddresses; }
    Onvif_ptz* model() const { return ptzModel; }

private:
    QString currentProfileToken;
    QHash<QString, QString> serviceAddresses;
    Onvif_ptz* ptzModel = nullptr;
    QHash<QString, QString> profileEncoderTokens;
    QHash<QString, QString> profileSourceTokens;
};
