/*
 * Shared behaviour of a row that runs one file-writing thread. The constructor hides the action
 * buttons and the bar, begin_job gives the running look, job_starts starts the elapsed clock, and
 * then either fail_with or finished ends the run. fail_with records the failure, so tryAgain asks
 * the window for a fresh job by the row's type; after a plain end, tryAgain restarts the row
 * itself. Progress reaches the information line through downloadProgress and updateInfoLabel,
 * which fill a TransferProgress and let the subclass's info_words choose the words.
 */
#include "encodingrow_presentation.h"

#include "export_error.h"
#include "squeezelabel.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

EncodingRow_Presentation::EncodingRow_Presentation(const QString& component, const QString& file_path,
                                                   QWidget* parent)
    : Presentation_Interface(parent), m_log(component), m_tight_log(component, QStringLiteral(" ::")),
      m_file_path(file_path)
{
    m_log.info(QStringLiteral("construct"));
    setup_form();
    // Every action button and the bar start hidden; begin_job, set_error and fail_with show the
    // ones each state needs.
    for (QWidget* w : {static_cast<QWidget*>(tryAgainButton), static_cast<QWidget*>(stopButton),
                       static_cast<QWidget*>(openButton), static_cast<QWidget*>(progressBar),
                       static_cast<QWidget*>(openRepButton)})
        w->hide();
    fileNameLabel->setText(file_path);
    show_result_look();
    apply_row_look();
}

void EncodingRow_Presentation::init()
{
    m_log.info(QStringLiteral("init"));
}

void EncodingRow_Presentation::setFinished()
{
    m_log.info(QStringLiteral("setFinished"));
    Presentation_Interface::setFinished();
    // Cleared after the base marks the row finished, so a row that ended normally no longer takes
    // the failure path in tryAgain.
    m_error = false;
}

void EncodingRow_Presentation::setStarted()
{
    m_log.info(QStringLiteral("setStarted"));
    Presentation_Interface::setStarted();
}

void EncodingRow_Presentation::set_error(bool error)
{
    m_error = error;
    set_shown(openButton, false);
    set_shown(openRepButton, false);
    set_shown(tryAgainButton, true);
}

void EncodingRow_Presentation::clear_status()
{
    m_finished = m_started = m_error = false;
}

bool EncodingRow_Presentation::begin_job(const QThread* job)
{
    m_log.info(QStringLiteral("start_downloading_item"));
    setStarted();
    set_shown(stopButton, true);
    set_shown(openButton, false);
    set_shown(openRepButton, false);
    progressBar->show();
    if (!job)
        m_log.error(QStringLiteral("download_encode object not allocated"));
    // The running look is shown even with no job, so the row still reads as started when false
    // comes back.
    return job != nullptr;
}

void EncodingRow_Presentation::job_starts(const QThread* job)
{
    // The clock starts here, before the caller starts the thread; until then updateInfoLabel
    // reports 0 ms.
    m_elapsed.start();
    m_log.info(QStringLiteral("download encode object is finished %1").arg(job->isFinished() ? 1 : 0));
    m_log.info(QStringLiteral("download encode object is running  %1").arg(job->isRunning() ? 1 : 0));
    m_log.info(QStringLiteral("start download encode object"));
}

void EncodingRow_Presentation::fail_with(int code)
{
    downloadInfoLabel->setText(tr("%1").arg(export_error::error_text(code)));
    set_shown(tryAgainButton, true);
    // stop is virtual, so the subclass asks its thread to end; m_error is set afterwards and
    // statusChanged comes last, so listeners see the failed state.
    stop();
    m_error = true;
    emit statusChanged();
}

void EncodingRow_Presentation::finished()
{
    m_log.info(QStringLiteral("finished"));
    // release_job runs first so the subclass can free its thread before the done look and the
    // finished state are set.
    release_job();
    show_result_look();
    setFinished();
    m_log.info(QStringLiteral("finished :: downloadInfoLabel :: ") + downloadInfoLabel->text());
    emit statusChanged();
}

void EncodingRow_Presentation::tryAgain()
{
    m_tight_log.info(QStringLiteral("tryAgain %1").arg(m_error ? 1 : 0));
    if (m_error) {
        m_log.info(QStringLiteral("tryAgain :: tryAgainFromError"));
        emit tryAgainFromError(type());
        return;
    }
    if (restart_row())
        emit statusChanged();
}

void EncodingRow_Presentation::open()
{
    const QString path = QFileInfo(m_file_path).absoluteFilePath();
    m_log.info(QStringLiteral("open rep ") + path);
    open_on_desktop(path);
}

void EncodingRow_Presentation::openRep()
{
    const QString folder = QFileInfo(m_file_path).absolutePath();
    m_log.info(QStringLiteral("open rep ") + folder);
    open_on_desktop(folder);
}

void EncodingRow_Presentation::downloadReadyRead()
{
    m_log.info(QStringLiteral("downloadReadyRead"));
}

void EncodingRow_Presentation::error(QNetworkReply::NetworkError)
{
    m_log.info(QStringLiteral("network error"));
}

void EncodingRow_Presentation::metaDataChanged()
{
    m_log.info(QStringLiteral("metaDataChanged"));
}

void EncodingRow_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    m_log.info(QStringLiteral("downloadProgress"));
    m_received = bytesReceived;
    // A total of -1 means the size is unknown: maximum and value 0 turn the bar into a busy
    // indicator.
    if (bytesTotal == -1) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        progressBar->setMaximum(int(bytesTotal));
        progressBar->setValue(int(bytesReceived));
    }
    updateInfoLabel();
}

void EncodingRow_Presentation::updateInfoLabel()
{
    m_log.info(QStringLiteral("updateInfoLabel"));
    TransferProgress progress;
    progress.total = progressBar->maximum();
    progress.received = m_received;
    progress.elapsed_ms = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    progress.done = downloadedSuccessfully();
    progress.file_size = QFileInfo(m_file_path).size();
    downloadInfoLabel->setText(transfer_info_text(progress, info_words()));
}
