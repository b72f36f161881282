/*
 * Starts one ZRIndexManager per day directory, each moved to its own QThread, and counts their
 * finished signals to know when a run is over. start picks the days, resets the run's counters and
 * lists, and wires each manager. started runs background_generation in the worker, errorOccurred
 * records the day, and finished is counted by onManagerFinished and also stops the thread and
 * deletes the manager and the thread. When every manager has finished, or none was started,
 * allFinished is emitted and queued requests start in order. m_busy covers the whole run, and
 * requests arriving during it wait in m_pending.
 */
#include "zrindexcontroller.h"

#include "zrindexmanager.h"
#include "zrlogger.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

namespace {

const ZRLogger logger(QStringLiteral("ZRIndex Controller"));
// The end-of-life line has always been written without the blank before "::".
const ZRLogger destroy_logger(QStringLiteral("ZRIndex Controller"), QStringLiteral(":: "));

// Unlike ZRFile::day_directory_pattern, this rejects names of the right shape that name an
// impossible day.
bool isDayName(const QString& name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

} // namespace

ZRIndexController::ZRIndexController(QObject* parent) : QObject(parent) {}

ZRIndexController::~ZRIndexController()
{
    // The threads delete themselves when they finish, so a QPointer may already be null and is
    // tested before use. Running workers are asked to quit and are waited for, so none outlives
    // the controller.
    for (const QPointer<QThread>& thread : qAsConst(m_threads)) {
        if (thread && thread->isRunning()) {
            thread->quit();
            thread->wait();
        }
    }
    destroy_logger.info(QStringLiteral("destroy"));
    m_threads.clear();
}

QList<QThread*> ZRIndexController::workerThreads() const
{
    QList<QThread*> out;
    for (const QPointer<QThread>& t : m_threads) {
        if (t)
            out.append(t.data());
    }
    return out;
}

void ZRIndexController::start(const QString& path)
{
    // The same path is queued only once, however often it is asked for during a run.
    if (m_busy) {
        if (!m_pending.contains(path))
            m_pending.append(path);
        logger.warning(QStringLiteral("Une indexation est déjà en cours. "
                                      "Demande mise en attente : ") +
                       path);
        return;
    }
    const QFileInfo info(path);
    // Returns without setting m_busy, so the loop in start_next_pending goes on to the next
    // request.
    if (!info.exists()) {
        logger.error(QStringLiteral("Le chemin n'existe pas : ") + path);
        return;
    }

    QFileInfoList days;
    // A path ending in "/" has an empty fileName, so the day name is taken from QDir's dirName
    // instead. A path that is itself a day is indexed alone.
    if (info.isDir() && isDayName(info.fileName().isEmpty() ? QDir(path).dirName() : info.fileName())) {
        days.append(info);
    } else if (info.isDir()) {
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo& e : entries) {
            if (isDayName(e.fileName()))
                days.append(e);
        }
    }

    m_started = 0;
    m_finished = 0;
    m_busy = true;
    m_threads.clear();
    m_failed_days.clear();

    for (const QFileInfo& day : qAsConst(days)) {
        const QString dayPath = QDir(day.absoluteFilePath()).absolutePath();
        logger.info(QStringLiteral("background generation :: day :: ") + dayPath);
        auto* thread = new QThread(this);
        thread->setObjectName(QStringLiteral("ZRIndexWorker_") + QFileInfo(dayPath).fileName());
        m_threads.append(thread);
        auto* manager = new ZRIndexManager;
        manager->moveToThread(thread);
        ++m_started;

        // With manager as context the lambda runs in the worker thread, because started is emitted
        // there.
        connect(thread, &QThread::started, manager,
                [manager, dayPath] { manager->background_generation(dayPath); });
        connect(
            manager, &ZRIndexManager::errorOccurred, this,
            [this, dayPath](const QString& message) {
                m_failed_days.append(dayPath);
                emit errorOccurred(message);
            },
            Qt::QueuedConnection);
        connect(manager, &ZRIndexManager::finished, this, &ZRIndexController::onManagerFinished,
                Qt::QueuedConnection);
        connect(manager, &ZRIndexManager::finished, thread, &QThread::quit);
        connect(manager, &ZRIndexManager::finished, manager, &QObject::deleteLater);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start(QThread::InheritPriority);
    }

    // A run with no days ends at once, so callers still get allFinished.
    if (m_started == 0) {
        m_busy = false;
        emit allFinished();
        start_next_pending();
    }
}

void ZRIndexController::onManagerFinished()
{
    ++m_finished;
    logger.info(QStringLiteral("manager finished :: ") + QString::number(m_finished) + QStringLiteral(" / ") +
                QString::number(m_started));
    if (m_finished == m_started) {
        m_busy = false;
        emit allFinished();
        start_next_pending();
    }
}

void ZRIndexController::start_next_pending()
{
    // A receiver of allFinished may already have started a run.
    while (!m_busy && !m_pending.isEmpty())
        start(m_pending.takeFirst());
}
