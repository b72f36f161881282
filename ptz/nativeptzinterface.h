#pragma once

// Base of the pan-tilt-zoom camera drivers. One object stands for one camera: it keeps
// the connection parameters, owns the job worker that performs the camera's HTTP
// requests on a thread of its own, and turns each result into status signals for its
// owner (the video canvas). Optional operations (presets, focus, probe cache) refuse
// by default.

#include "ptzjobworker.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class QThread;

class NativePTZInterface : public QObject
{
    Q_OBJECT

public:
    struct PresetInfo
    {
        QString token;
        QString name;
        QString extra;
        bool operator==(const PresetInfo& o) const
        {
            return token == o.token && name == o.name && extra == o.extra;
        }
    };

    NativePTZInterface(QString protocol, QString ip, QString port, QString user, QString password,
                       QString panTiltFactor, QString zoomFactor, QString channel, int probe, bool debug);
    ~NativePTZInterface() override;

    bool isEnabled() const { return enabled; }
    bool isPtzAvailable() const { return ptzAvailable; }
    void setPtzAvailable(bool available) { ptzAvailable = available; }
    QString getDriverName() const { return driverName; }
    bool isIdle() const { return idle; }

    // The authority of a camera that signs its own certificate (PEM file). Read at
    // construction from the user setting caSettingKey(ip, port); a host may set it too.
    void setCaFile(const QString& path);
    QString getCaFile() const { return caFile; }
    static QString caSettingKey(const QString& ip, const QString& port);
    // The longest time one request may take (the worker's 8 s unless set).
    void setRequestTimeout(int ms);

    virtual int do_PTZ(QString type, bool zoomOnly, float x, float y, float z, int frameWidth,
                       int frameHeight, int channel, int areaWidth, int areaHeight) = 0;
    virtual int do_Preset(QString action, QString tokenOrNumber, QString name);
    virtual bool hasPtz() { return false; }
    virtual bool hasImaging() { return false; }
    virtual bool supportsFocus() { return false; }
    virtual bool setFocusMode(int mode);
    virtual bool focusOnePush();
    virtual bool focusContinuous(int direction, float speed);
    virtual bool focusStop();
    virtual bool focusStep(int direction, float step);
    virtual bool getFocusStatus();
    virtual QString capabilities() = 0;
    virtual bool loadProbeCache(QJsonObject cache, QString* error);
    virtual QJsonObject exportProbeCache() { return QJsonObject(); }
    virtual bool checksResponseBody() { return false; }
    // A driver that tells its own failed requests in its status messages answers true:
    // the base then only reports the end of the request, so that a failure is told once.
    virtual bool reportsJobErrors() const { return false; }
    virtual int parseResponseStatus(QString command, QString body, QString* error);

    // A label starting with "Probe" in any case marks a probe request, whose failures
    // stay out of the status messages.
    static bool isProbeLabel(const QString& command);

signals:
    void send_request_finished(int status);
    void status_message(int status, QString command, QString fault, QString driver);
    void send_request_finished_ex(int status, QString command, QString response);
    void presetsListed(QVector<NativePTZInterface::PresetInfo> presets, QString profileTokenOrExtra);
    void presetsListed(QVector<NativePTZInterface::PresetInfo> presets);

protected slots:
    void onJobFinished(QString command, QString response);
    void onJobError(QString command, QString errorMessage);

protected:
    void sendGet(const QString& url);
    void sendPut(const QString& url, const QByteArray& data);
    void sendPut(const QString& url, const QByteArray& data, const QString& contentType,
                 const PtzHeaders& headers);
    void sendPost(const QString& url, const QByteArray& data);
    void sendPost(const QString& url, const QByteArray& data, const QString& contentType,
                  const PtzHeaders& headers);
    void ensureWorker();
    void stopWorker(int ms);
    void setQueuePolicy(PtzJobWorker::QueuePolicy policy);

    // Emits the refusal of an optional operation this driver lacks.
    bool refuseFocus(const QString& message, const QString& label);

    QString protocol;
    QString ip;
    QString port;
    QString user;
    QString password;
    QString panTiltFactor;
    QString zoomFactor;
    QString channel;
    QString driverName;
    QString command = QStringLiteral("default");
    bool enabled = true;
    bool ptzAvailable = true;
    // Owner's thread: false from a send until its result arrives (one flag per driver).
    bool idle = true;
    bool debug = false;
    QString caFile;
    QThread* workerThread = nullptr;
    QPointer<PtzJobWorker> worker;

private:
    void send(int typeInt, const QString& url, const QByteArray& data, const QString& contentType,
              const PtzHeaders& headers);
};

Q_DECLARE_METATYPE(NativePTZInterface::PresetInfo)
