#include "downloadencodeitem_presentation.h"

#include "downloadrowtext.h"
#include "export_error.h"
#include "squeezelabel.h"
#include "transferinfo.h"
#include "zrdownload_encode_data.h"
#include "zrlogger.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("Download Encode Item Presentation"));
    return log;
}

// A few lines of this row have no blank after the separator.
const ZRLogger& tight()
{
    static const ZRLogger log(QStringLiteral("Download Encode Item Presentation"), QStringLiteral(" ::"));
    return log;
}

const QString kTimestampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
const int kUserStop = -34;

} // namespace

DownloadEncodeItem_Presentation::DownloadEncodeItem_Presentation(const QString& file_path)
    : m_file_path(file_path)
{
    logger().info(QStringLiteral("construct"));
    setup_form();
    for (QWidget* w : {static_cast<QWidget*>(tryAgainButton), static_cast<QWidget*>(stopButton),
                       static_cast<QWidget*>(pauseButton), static_cast<QWidget*>(openButton),
                       static_cast<QWidget*>(progressBar), static_cast<QWidget*>(openRepButton)})
        w->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::stop_button);

    fileNameLabel->setText(file_path);
    m_finished = m_started = m_error = false;
    m_file.setFileName(file_path);

    show_result_look();
    apply_row_look();
}

DownloadEncodeItem_Presentation::~DownloadEncodeItem_Presentation() = default;

void DownloadEncodeItem_Presentation::init()
{
    logger().info(QStringLiteral("init"));
}

void DownloadEncodeItem_Presentation::setFinished()
{
    logger().info(QStringLiteral("setFinished"));
    m_finished = true;
    m_started = false;
    m_error = false;
}

void DownloadEncodeItem_Presentation::setStarted()
{
    logger().info(QStringLiteral("setStarted"));
    m_started = true;
    m_finished = false;
}

void DownloadEncodeItem_Presentation::set_error(bool error)
{
    m_error = error;
    set_shown(openButton, false);
    set_shown(openRepButton, false);
    set_shown(tryAgainButton, true);
}

void DownloadEncodeItem_Presentation::clear_status()
{
    m_finished = m_started = m_error = false;
}

Presentation_Interface* DownloadEncodeItem_Presentation::make_copy(RowCopy kind)
{
    auto* copy = new DownloadEncodeItem_Presentation(m_file_path);
    if (kind == RowCopy::Success) {
        // The job is over: its thread ends and frees itself; no row holds it any more.
        if (ZRDownload_encode_data* downloader = m_download_encode) {
            downloader->set_stop();
            connect(downloader, &QThread::finished, downloader, &QObject::deleteLater);
            // A thread that already ended (or never ran) sends no finished() any more;
            // a second deferred deletion is harmless.
            if (!downloader->isRunning())
                downloader->deleteLater();
            set_download_encode(nullptr);
        }
        return copy;
    }
    copy->setType(QStringLiteral("encode"));
    if (kind == RowCopy::Failure)
        copy->set_error(true);
    else
        copy->clear_status();
    // The downloader passes on as it is: a failure copy does not stop it.
    copy->set_download_encode(m_download_encode);
    return copy;
}

void DownloadEncodeItem_Presentation::start_downloading_item()
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("start_downloading_item"));
    setStarted();
    set_shown(stopButton, true);
    set_shown(openButton, false);
    set_shown(openRepButton, false);
    progressBar->show();

    ZRDownload_encode_data* downloader = m_download_encode;
    if (!downloader) {
        log.error(QStringLiteral("download_encode object not allocated"));
        return;
    }
    // A row hands its downloader on to its copies: each copy connects once.
    const auto unique = Qt::UniqueConnection;
    connect(downloader, &ZRDownload_encode_data::finished, this, &DownloadEncodeItem_Presentation::finished,
            unique);
    connect(downloader, &ZRDownload_encode_data::error, this,
            qOverload<int>(&DownloadEncodeItem_Presentation::error), unique);
    connect(downloader, &ZRDownload_encode_data::frame_downloaded_encoded, this,
            &DownloadEncodeItem_Presentation::frame_downloaded_encoded, unique);
    connect(downloader, &ZRDownload_encode_data::generic_message, this,
            &DownloadEncodeItem_Presentation::generic_message, unique);
    connect(this, &DownloadEncodeItem_Presentation::stop_button_pressed, downloader,
            &ZRDownload_encode_data::set_stop_from_user, unique);

    m_elapsed.start();
    log.info(QStringLiteral("download encode object is finished %1").arg(downloader->isFinished() ? 1 : 0));
    log.info(QStringLiteral("download encode object is running  %1").arg(downloader->isRunning() ? 1 : 0));
    log.info(QStringLiteral("start download encode object"));
    downloader->start(QThread::InheritPriority);
}

void DownloadEncodeItem_Presentation::frame_downloaded_encoded(const QString& current_timestamp,
                                                               const QString& end_timestamp)
{
    const QDateTime current = QDateTime::fromString(current_timestamp, kTimestampFormat);
    const QDateTime end = QDateTime::fromString(end_timestamp, kTimestampFormat);
    const bool valid = current.isValid() && end.isValid();
    if (m_span < 0 && valid) {
        m_span = int(current.secsTo(end));
        progressBar->setMaximum(m_span);
    }
    downloadInfoLabel->setText(
        tr("Téléchargement / encodage en cours [ %1 > %2 ]").arg(current_timestamp, end_timestamp));
    if (m_span >= 0 && valid)
        progressBar->setValue(m_span - int(current.secsTo(end)));
}

void DownloadEncodeItem_Presentation::generic_message(const QString& message)
{
    downloadInfoLabel->setText(message);
}

void DownloadEncodeItem_Presentation::fail_with(int code)
{
    downloadInfoLabel->setText(tr("%1").arg(export_error::error_text(code)));
    set_shown(tryAgainButton, true);
    stop();
    m_error = true;
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::error(int code)
{
    logger().info(QStringLiteral("error"));
    fail_with(code);
}

void DownloadEncodeItem_Presentation::stop_button()
{
    logger().info(QStringLiteral("stop button"));
    fail_with(kUserStop);
}

void DownloadEncodeItem_Presentation::stop()
{
    logger().info(QStringLiteral("stop"));
    if (m_download_encode && m_download_encode->isRunning())
        m_download_encode->quit();
    emit stop_button_pressed();
}

void DownloadEncodeItem_Presentation::finished()
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("finished"));
    show_result_look();
    setFinished();
    log.info(QStringLiteral("finished :: downloadInfoLabel :: ") + downloadInfoLabel->text());
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::tryAgain()
{
    tight().info(QStringLiteral("tryAgain %1").arg(m_error ? 1 : 0));
    if (m_error) {
        logger().info(QStringLiteral("tryAgain :: tryAgainFromError"));
        emit tryAgainFromError(type());
        return;
    }
    m_started = true;
    m_finished = false;
    m_error = false;
    if (!tryAgainButton->isEnabled())
        return;
    set_shown(tryAgainButton, false);
    set_shown(stopButton, true);
    set_shown(openRepButton, false);
    progressBar->show();
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::open()
{
    const QString path = QFileInfo(m_file).absoluteFilePath();
    logger().info(QStringLiteral("open rep ") + path);
    open_on_desktop(path);
}

void DownloadEncodeItem_Presentation::openRep()
{
    const QString folder = QFileInfo(m_file).absolutePath();
    logger().info(QStringLiteral("open rep ") + folder);
    open_on_desktop(folder);
}

void DownloadEncodeItem_Presentation::downloadReadyRead()
{
    logger().info(QStringLiteral("downloadReadyRead"));
}

void DownloadEncodeItem_Presentation::error(QNetworkReply::NetworkError)
{
    logger().info(QStringLiteral("network error"));
}

void DownloadEncodeItem_Presentation::metaDataChanged()
{
    logger().info(QStringLiteral("metaDataChanged"));
}

void DownloadEncodeItem_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    logger().info(QStringLiteral("downloadProgress"));
    m_received = bytesReceived;
    if (bytesTotal == -1) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        progressBar->setMaximum(int(bytesTotal));
        progressBar->setValue(int(bytesReceived));
    }
    updateInfoLabel();
}

void DownloadEncodeItem_Presentation::updateInfoLabel()
{
    logger().info(QStringLiteral("updateInfoLabel"));
    TransferProgress progress;
    progress.total = progressBar->maximum();
    progress.received = m_received;
    progress.elapsed_ms = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    progress.done = downloadedSuccessfully();
    progress.file_size = m_file.size();
    downloadInfoLabel->setText(transfer_info_text(
        progress, {tr("%1 sur %2 - Arrêté"), tr("%1 sur %2 (%3/s) %4"), tr("- %4 %5 restantes"), tr("?"),
                   tr("secondes"), tr("minutes"), [this](qint64 bytes) { return sizeText(bytes); }}));
}

QString DownloadEncodeItem_Presentation::sizeText(qint64 bytes) const
{
    return DownloadRowText::size_text(bytes);
}
