/*
 * Holds the machinery every camera driver shares. A PtzJobWorker on its own QThread performs each
 * HTTP request, while this object, on its owner's thread, turns the results into signals. A
 * driver's sendGet/sendPut/sendPost clears idle and queues enqueueJob on the worker. The worker's
 * jobFinished or jobError comes back through a queued connection to onJobFinished or onJobError;
 * these set idle again and emit send_request_finished, send_request_finished_ex and, where the
 * rules allow, status_message. ensureWorker rebuilds the thread and worker whenever either is
 * gone, and stopWorker ends them with a bounded wait. Optional operations that a driver does not
 * override answer with a refusal.
 */
#include "nativeptzinterface.h"

#include "zrlogger.h"

#include <QMetaObject>
#include <QSettings>
#include <QThread>

namespace {

const ZRLogger& log()
{
    static const ZRLogger l(QStringLiteral("Native PTZ interface"));
    return l;
}

// The refusals of optional operations are written without a component.
const ZRLogger& bare()
{
    static const ZRLogger l{QString(), QString()};
    return l;
}

} // namespace

NativePTZInterface::NativePTZInterface(QString protocol, QString ip, QString port, QString user,
                                       QString password, QString panTiltFactor, QString zoomFactor,
                                       QString channel, int /*probe*/, bool debug)
    : protocol(protocol), ip(ip), port(port), user(user), password(password), panTiltFactor(panTiltFactor),
      zoomFactor(zoomFactor), channel(channel), debug(debug)
{
    // The registrations let queued calls and queued signals copy these types across threads; the
    // Q_ARG(PtzHeaders, ...) in send depends on them.
    qRegisterMetaType<PtzHeaders>("PtzHeaders");
    qRegisterMetaType<NativePTZInterface::PresetInfo>("NativePTZInterface::PresetInfo");
    qRegisterMetaType<QVector<NativePTZInterface::PresetInfo>>("QVector<NativePTZInterface::PresetInfo>");
    caFile = QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
                 .value(caSettingKey(ip, port))
                 .toString();
    ensureWorker();
}

NativePTZInterface::~NativePTZInterface()
{
    // The wait is bounded to 3 s; a worker thread that outlives it is detached rather than waited
    // for.
    stopWorker(3000);
}

QString NativePTZInterface::caSettingKey(const QString& ip, const QString& port)
{
    return QStringLiteral("ptz/caFile/") + ip + QLatin1Char('_') + port;
}

void NativePTZInterface::setCaFile(const QString& path)
{
    // The path is stored before ensureWorker, so a worker created there receives it too; an
    // existing worker is told directly.
    caFile = path;
    ensureWorker();
    if (worker)
        worker->setCaFile(path);
}

void NativePTZInterface::setRequestTimeout(int ms)
{
    ensureWorker();
    if (worker)
        worker->setTimeoutMs(ms);
}

bool NativePTZInterface::isProbeLabel(const QString& command)
{
    return command.startsWith(QLatin1String("Probe"), Qt::CaseInsensitive);
}

void NativePTZInterface::ensureWorker()
{
    // Both the thread and the worker must exist. If either is missing, a whole new pair is
    // created.
    if (workerThread && worker)
        return;
    workerThread = new QThread(this);
    worker = new PtzJobWorker();
    worker->setDebug(debug);
    worker->setCaFile(caFile);
    // The worker has no parent, which moveToThread needs. Its deletion is tied to the thread's
    // finished signal rather than to this object.
    worker->moveToThread(workerThread);
    connect(worker, &PtzJobWorker::jobFinished, this, &NativePTZInterface::onJobFinished,
            Qt::QueuedConnection);
    connect(worker, &PtzJobWorker::jobError, this, &NativePTZInterface::onJobError, Qt::QueuedConnection);
    QThread* thread = workerThread;
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, thread]() {
        // The thread that finished may be one that was already replaced; only the current pair is
        // forgotten, so a newer worker is not lost.
        if (workerThread == thread) {
            worker = nullptr;
            workerThread = nullptr;
        }
        thread->deleteLater();
    });
    workerThread->start(QThread::InheritPriority);
}

void NativePTZInterface::stopWorker(int ms)
{
    // The cancel comes first: quit only ends the event loop once the running job returns, and the
    // cancel is what cuts a transfer short.
    if (worker)
        worker->requestCancel();
    if (!workerThread)
        return;
    QThread* thread = workerThread;
    thread->quit();
    if (thread->wait(ms))
        return;
    // Killing the thread in the middle of a transfer could leave libcurl's or the
    // allocator's locks held for ever. The transfer has been told to stop and is
    // bounded by its own time-out, so the thread is left to end by itself and then
    // deletes itself and its worker.
    log().warn(QStringLiteral("worker thread still running, left to end by itself"));
    // Cutting this object's connections stops the finished lambda from touching a driver being
    // destroyed. Without a parent, the running thread is not deleted with it. The worker's
    // deleteLater connection on finished is not a connection to this object, so it stays.
    disconnect(thread, nullptr, this, nullptr);
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    workerThread = nullptr;
    worker = nullptr;
}

void NativePTZInterface::setQueuePolicy(PtzJobWorker::QueuePolicy policy)
{
    ensureWorker();
    // The guarded pointer is captured so that a worker deleted before the queued call runs is
    // skipped. The call is queued so that setQueuePolicy runs on the worker's own thread.
    QPointer<PtzJobWorker> w = worker;
    QMetaObject::invokeMethod(
        worker,
        [w, policy]() {
            if (w)
                w->setQueuePolicy(policy);
        },
        Qt::QueuedConnection);
}

void NativePTZInterface::send(int typeInt, const QString& url, const QByteArray& data,
                              const QString& contentType, const PtzHeaders& headers)
{
    ensureWorker();
    // idle is cleared before queuing; only onJobFinished or onJobError set it back.
    idle = false;
    // The slot is invoked by name, so enqueueJob must stay invokable on PtzJobWorker. Every
    // argument is copied into the job, including the current command label that the results carry
    // back. The numbers are request kinds: 0 for GET, 1 for PUT, 2 for POST, as the wrappers below
    // use them.
    QMetaObject::invokeMethod(worker, "enqueueJob", Qt::QueuedConnection, Q_ARG(int, typeInt),
                              Q_ARG(QString, url), Q_ARG(QByteArray, data), Q_ARG(QString, user),
                              Q_ARG(QString, password), Q_ARG(QString, command), Q_ARG(QString, contentType),
                              Q_ARG(PtzHeaders, headers));
}

void NativePTZInterface::sendGet(const QString& url)
{
    send(0, url, QByteArray(), QString(), PtzHeaders());
}

void NativePTZInterface::sendPut(const QString& url, const QByteArray& data)
{
    send(1, url, data, QString(), PtzHeaders());
}

void NativePTZInterface::sendPut(const QString& url, const QByteArray& data, const QString& contentType,
                                 const PtzHeaders& headers)
{
    send(1, url, data, contentType, headers);
}

void NativePTZInterface::sendPost(const QString& url, const QByteArray& data)
{
    send(2, url, data, QString(), PtzHeaders());
}

void NativePTZInterface::sendPost(const QString& url, const QByteArray& data, const QString& contentType,
                                  const PtzHeaders& headers)
{
    send(2, url, data, contentType, headers);
}

void NativePTZInterface::onJobFinished(QString command, QString response)
{
    // The whole reply body is logged only in debug mode.
    if (debug)
        log().info(QStringLiteral("response :: ") + response);
    idle = true;
    // Status is 1 unless the driver asks for its bodies to be checked; then parseResponseStatus
    // decides.
    int status = 1;
    QString error;
    const bool checks = checksResponseBody();
    if (checks)
        status = parseResponseStatus(command, response, &error);
    emit send_request_finished(status);
    // Both signals always fire. The _ex form adds the label and the body, and the ONVIF driver
    // reads its replies from it.
    emit send_request_finished_ex(status, command, response);
    // A failure read from a body is reported only for a driver that checks bodies, and never for a
    // probe label.
    if (checks && status < 0 && !isProbeLabel(command))
        emit status_message(status, command, error, driverName);
}

void NativePTZInterface::onJobError(QString command, QString errorMessage)
{
    const bool probe = isProbeLabel(command);
    // An HTTP error carries the reply body after its first line: the status line and
    // the log keep the first line, the driver gets everything.
    const QString headline = errorMessage.section(QLatin1Char('\n'), 0, 0);
    if (probe)
        log().info(QStringLiteral("probe failed :: ") + headline);
    else
        log().error(QStringLiteral("error :: ") + headline);
    // A failed request frees the driver just as a finished one does, with -1 as its status.
    idle = true;
    emit send_request_finished(-1);
    emit send_request_finished_ex(-1, command, errorMessage);
    // Transport failures become status -2 with the headline only. A driver that reports its own
    // errors gets no second message.
    if (!probe && !reportsJobErrors())
        emit status_message(-2, command, headline, driverName);
}

// This default check is used only when checksResponseBody() returns true.
int NativePTZInterface::parseResponseStatus(QString /*command*/, QString body, QString* error)
{
    if (error)
        error->clear();
    const QString trimmed = body.trimmed();
    // An empty or all-blank body counts as a failure (-2).
    if (trimmed.isEmpty()) {
        if (error)
            *error = QStringLiteral("Empty response");
        return -2;
    }
    // "Error" in any case already covers "Error Code"; the longer forms stay for the record.
    if (trimmed.startsWith(QLatin1String("NG"), Qt::CaseInsensitive) ||
        trimmed.contains(QLatin1String("Error Code"), Qt::CaseInsensitive) ||
        trimmed.contains(QLatin1String("Invalid Parameter"), Qt::CaseInsensitive) ||
        trimmed.contains(QLatin1String("Error"), Qt::CaseInsensitive)) {
        // For example "NG busy" or a body mentioning "error" gives -2, with at most 500 characters
        // kept as the error text; any other non-empty body gives 1.
        if (error)
            *error = trimmed.left(500);
        return -2;
    }
    return 1;
}

int NativePTZInterface::do_Preset(QString action, QString /*tokenOrNumber*/, QString /*name*/)
{
    // The driver's name fills the placeholder.
    const QString message = QStringLiteral("Presets not supported by %1 driver").arg(driverName);
    bare().warn(message);
    // Status 0 marks a refusal, apart from 1 for success and negative values for failures.
    emit send_request_finished(0);
    emit send_request_finished_ex(0, QStringLiteral("Preset:%1").arg(action), message);
    // -1 tells the caller that nothing was sent.
    return -1;
}

bool NativePTZInterface::refuseFocus(const QString& message, const QString& label)
{
    // Each focus message carries one %1 for the driver's name.
    const QString text = message.arg(driverName);
    bare().warn(text);
    emit send_request_finished(0);
    emit send_request_finished_ex(0, label, text);
    // Unlike the preset refusal, a focus refusal also reaches the status messages, with -2.
    emit status_message(-2, label, text, driverName);
    return false;
}

bool NativePTZInterface::setFocusMode(int)
{
    return refuseFocus(QStringLiteral("Focus mode not supported by %1 driver"),
                       QStringLiteral("Focus:SetMode"));
}

bool NativePTZInterface::focusOnePush()
{
    return refuseFocus(QStringLiteral("Focus one-push not supported by %1 driver"),
                       QStringLiteral("Focus:OnePush"));
}

bool NativePTZInterface::focusContinuous(int, float)
{
    return refuseFocus(QStringLiteral("Continuous focus not supported by %1 driver"),
                       QStringLiteral("Focus:Continuous"));
}

bool NativePTZInterface::focusStop()
{
    return refuseFocus(QStringLiteral("Focus stop not supported by %1 driver"), QStringLiteral("Focus:Stop"));
}

bool NativePTZInterface::focusStep(int, float)
{
    return refuseFocus(QStringLiteral("Focus step not supported by %1 driver"), QStringLiteral("Focus:Step"));
}

bool NativePTZInterface::getFocusStatus()
{
    return refuseFocus(QStringLiteral("Focus status not supported by %1 driver"),
                       QStringLiteral("Focus:GetStatus"));
}

bool NativePTZInterface::loadProbeCache(QJsonObject, QString* error)
{
    // Without a cache loader a driver cannot skip its own probing, so the load always fails here.
    if (error)
        *error = QStringLiteral("Probe cache not supported for this driver");
    return false;
}
