#pragma once

// Sends the canvas's PTZ gestures to the recorder's own web PTZ page: each gesture is
// one GET whose query carries the gesture, the picture size and the recorder session.
// One request at a time; a release refused while a hold is in flight is retried
// through the security_stop signal.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class PtzCtrlWeb : public QObject
{
    Q_OBJECT

public:
    // Longest a gesture may take before it is given up and reported as failed.
    static constexpr int kTimeoutMs = 8000;

    PtzCtrlWeb();
    ~PtzCtrlWeb() override;

    void postArea(QString url, QRect rect, int width, int height, QString session);
    void postClic(QString url, double x, double y, int width, int height, QString session);
    int postContinuous(QString url, bool hold, double x, double y, int width, int height, QString session);
    void postZoom(QString url, QString first, QString second, int width, int height, QString session);
    void postJoystick(QString url, double x, double y, double z, QString session);
    void postRightClic(QString url, int width, int height, QString session);

    // How long a gesture may take; kTimeoutMs unless a host wants less.
    void setTimeout(int ms) { timeoutMs = ms; }

    bool isReady() const { return ready; }
    bool isSecurityTimerActive() const;

    // The URL as it may be written to the log: the session value is never shown.
    static QString loggableUrl(const QString& url);

public slots:
    void request_finished(QNetworkReply* reply);

signals:
    void security_stop();
    void send_request_finished(int status);

private:
    bool refuseWithoutSize(int width, int height);
    void send(const QString& url);

    QNetworkAccessManager* manager = nullptr;
    QPointer<QNetworkReply> reply;
    QString replyUrl;
    bool ready = true;
    int timeoutMs = kTimeoutMs;
    QTimer* securityTimer = nullptr;
};
