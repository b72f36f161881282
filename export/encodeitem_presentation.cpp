#include "encodeitem_presentation.h"

#include "export_error.h"
#include "ff_export.h"
#include "squeezelabel.h"
#include "transferinfo.h"
#include "zrlogger.h"

#include <QDate>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("Encode Item Presentation"));
    return log;
}

} // namespace

EncodeItem_Presentation::EncodeItem_Presentation(const QString& output_path, QWidget* parent)
    : Presentation_Interface(parent)
{
    logger().info(QStringLiteral("construct"));
    setup_form();
    tryAgainButton->hide();
    stopButton->hide();
    openButton->hide();
    progressBar->hide();
    openRepButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &EncodeItem_Presentation::stop);

    m_output_path = output_path;
    fileNameLabel->setText(output_path);

    show_result_look();
    apply_row_look();
}

EncodeItem_Presentation::~EncodeItem_Presentation()
{
    // A window closed or a failed row dropped while the export still ran: the export's
    // destructor stops its reader and waits for its thread.
    destroy_exporter();
}

void EncodeItem_Presentation::clear_status()
{
    m_finished = false;
    m_started = false;
    m_error = false;
}

void EncodeItem_Presentation::set_error(bool error)
{
    m_error = error;
    set_shown(openButton, false);
    set_shown(openRepButton, false);
    set_shown(tryAgainButton, true);
}

void EncodeItem_Presentation::init()
{
    logger().info(QStringLiteral("init"));
}

void EncodeItem_Presentation::setFinished()
{
    logger().info(QStringLiteral("setFinished"));
    Presentation_Interface::setFinished();
    m_error = false;
}

void EncodeItem_Presentation::setStarted()
{
    logger().info(QStringLiteral("setStarted"));
    Presentation_Interface::setStarted();
}

void EncodeItem_Presentation::start_downloading_item()
{
    logger().info(QStringLiteral("start_downloading_item"));
    setStarted();
    set_shown(stopButton, true);
    set_shown(openButton, false);
    set_shown(openRepButton, false);
    progressBar->show();
    if (!m_exporter) {
        logger().error(QStringLiteral("download_encode object not allocated"));
        return;
    }
    // The export is deleted once its thread has finished, whatever its end: after an
    // error no endingsignal comes, so deleting on that signal alone would leak it.
    connect(m_exporter, &QThread::finished, this, &EncodeItem_Presentation::finished);
    connect(m_exporter, &ff_export::error, this, qOverload<int>(&EncodeItem_Presentation::error));
    connect(m_exporter, &ff_export::frame_downloaded_encoded, this,
            &EncodeItem_Presentation::frame_downloaded_encoded);
    connect(this, &EncodeItem_Presentation::stop_button_pressed, m_exporter, &ff_export::set_stop);
    logger().info(QStringLiteral("download encode object is finished ") +
                  QString::number(m_exporter->isFinished()));
    logger().info(QStringLiteral("download encode object is running  ") +
                  QString::number(m_exporter->isRunning()));
    logger().info(QStringLiteral("start download encode object"));
    m_transfer_timer.start();
    m_exporter->start(QThread::InheritPriority);
}

void EncodeItem_Presentation::frame_downloaded_encoded(const QString& current, const QString& end)
{
    // Both ends lie in the one day of the range: compared as times of day, so that a
    // clock change inside the range does not skew the bar.
    const QDate day = QDate::fromString(current.left(8), QStringLiteral("yyyyMMdd"));
    const QTime at = QTime::fromString(current.mid(8, 9), QStringLiteral("HHmmsszzz"));
    const QTime until = QTime::fromString(end, QStringLiteral("HHmmss"));
    if (!day.isValid() || !at.isValid() || !until.isValid())
        return;
    const int left = at.secsTo(until);
    if (m_range_seconds < 0) {
        m_range_seconds = left;
        progressBar->setMaximum(m_range_seconds);
    }
    const QString format = QStringLiteral("HH:mm:ss.zzz");
    downloadInfoLabel->setText(QStringLiteral("Encodage en cours [ ") + at.toString(format) +
                               QStringLiteral(" > ") + until.toString(format) + QStringLiteral(" ]"));
    progressBar->setValue(m_range_seconds - left);
}

void EncodeItem_Presentation::error(int code)
{
    static const ZRLogger log(QStringLiteral("Download Encode Item Presentation"));
    log.info(QStringLiteral("error"));
    downloadInfoLabel->setText(tr("%1").arg(export_error::error_text(code)));
    set_shown(tryAgainButton, true);
    stop();
    m_error = true;
    emit statusChanged();
}

void EncodeItem_Presentation::finished()
{
    logger().info(QStringLiteral("finished"));
    destroy_exporter();
    show_result_look();
    setFinished();
    logger().info(QStringLiteral("finished :: downloadInfoLabel :: ") + downloadInfoLabel->text());
    emit statusChanged();
}

void EncodeItem_Presentation::destroy_exporter()
{
    if (!m_exporter)
        return;
    logger().info(QStringLiteral("destroy exporter"));
    ff_export* exporter = m_exporter;
    m_exporter = nullptr;
    exporter->disconnect(this);
    delete exporter;
}

void EncodeItem_Presentation::tryAgain()
{
    static const ZRLogger tight(QStringLiteral("Encode Item Presentation"), QStringLiteral(" ::"));
    tight.info(QStringLiteral("tryAgain ") + QString::number(m_error));
    if (m_error) {
        logger().info(QStringLiteral("tryAgain :: tryAgainFromError"));
        emit tryAgainFromError(type());
        return;
    }
    m_paused = false;
    m_finished = false;
    m_started = true;
    m_error = false;
    if (tryAgainButton->isEnabled()) {
        set_shown(tryAgainButton, false);
        set_shown(stopButton, true);
        set_shown(openRepButton, false);
        progressBar->show();
        emit statusChanged();
    }
}

void EncodeItem_Presentation::stop()
{
    logger().info(QStringLiteral("stop"));
    emit stop_button_pressed();
}

void EncodeItem_Presentation::open()
{
    const QString path = QFileInfo(m_output_path).absoluteFilePath();
    logger().info(QStringLiteral("open rep ") + path);
    open_on_desktop(path);
}

void EncodeItem_Presentation::openRep()
{
    const QString dir = QFileInfo(m_output_path).absolutePath();
    logger().info(QStringLiteral("open rep ") + dir);
    open_on_desktop(dir);
}

void EncodeItem_Presentation::downloadReadyRead()
{
    logger().info(QStringLiteral("downloadReadyRead"));
}

void EncodeItem_Presentation::error(QNetworkReply::NetworkError)
{
    logger().info(QStringLiteral("network error"));
}

void EncodeItem_Presentation::metaDataChanged()
{
    logger().info(QStringLiteral("metaDataChanged"));
}

void EncodeItem_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    logger().info(QStringLiteral("downloadProgress"));
    m_bytes_received = bytesReceived;
    if (bytesTotal == -1) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        progressBar->setMaximum(
            int(m_expected_size.isEmpty() ? bytesTotal : m_expected_size.toLongLong() * 1024));
        progressBar->setValue(int(bytesReceived));
    }
    updateInfoLabel();
}

void EncodeItem_Presentation::updateInfoLabel()
{
    logger().info(QStringLiteral("updateInfoLabel"));
    TransferProgress progress;
    progress.total = m_expected_size.isEmpty() ? progressBar->maximum() : m_expected_size.toLongLong() * 1024;
    progress.received = m_bytes_received;
    progress.elapsed_ms = m_transfer_timer.isValid() ? m_transfer_timer.elapsed() : 0;
    progress.done = downloadedSuccessfully();
    progress.file_size = QFileInfo(m_output_path).size();
    const TransferInfoWords words{tr("%1 of %2 - Arrété"),
                                  tr("%1 of %2 (%3/sec) %4"),
                                  tr("- %4 %5 restantes"),
                                  tr("?"),
                                  tr("secondes"),
                                  tr("minutes"),
                                  [this](qint64 bytes) { return sizeText(bytes); }};
    downloadInfoLabel->setText(transfer_info_text(progress, words));
}

QString EncodeItem_Presentation::sizeText(qint64 bytes) const
{
    if (bytes <= 1023)
        return QStringLiteral("%1 %2").arg(bytes).arg(tr("bytes"));
    if (bytes > 0xFFFFF)
        return QStringLiteral("%1 %2").arg(bytes >> 20).arg(tr("MB"));
    return QStringLiteral("%1 %2").arg(bytes >> 10).arg(tr("kB"));
}
