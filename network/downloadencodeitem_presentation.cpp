/*
 * A transfer row drives a ZRDownload_encode_data thread. start_downloading_item wires the thread's
 * signals to the row and starts it. Progress comes from pairs of timestamp strings, and both
 * errors and the stop button end the row through fail_with. make_copy decides whether a copy
 * inherits the downloader or the downloader is released to delete itself.
 */
#include "downloadencodeitem_presentation.h"

#include "downloadrowtext.h"
#include "zrdownload_encode_data.h"

#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Timestamps in any other format parse as invalid, and then only the label changes.
const QString kTimestampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
// This is the code the row reports to fail_with when the user presses stop.
const int kUserStop = -34;

} // namespace

DownloadEncodeItem_Presentation::DownloadEncodeItem_Presentation(const QString& file_path)
    : EncodingRow_Presentation(QStringLiteral("Download Encode Item Presentation"), file_path, nullptr)
{
    // This row offers no pause, only stop.
    pauseButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::stop_button);
}

DownloadEncodeItem_Presentation::~DownloadEncodeItem_Presentation() = default;

// A success copy gets neither a type nor a downloader. The other kinds get the "encode" type and
// the same downloader pointer.
Presentation_Interface* DownloadEncodeItem_Presentation::make_copy(RowCopy kind)
{
    auto* copy = new DownloadEncodeItem_Presentation(fileName());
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
    ZRDownload_encode_data* downloader = m_download_encode;
    // When begin_job refuses, nothing is connected and the thread is not started.
    if (!begin_job(downloader))
        return;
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
    job_starts(downloader);
    // The connections are made before start so that no early signal is missed.
    downloader->start(QThread::InheritPriority);
}

void DownloadEncodeItem_Presentation::frame_downloaded_encoded(const QString& current_timestamp,
                                                               const QString& end_timestamp)
{
    // m_span is fixed once, from the first valid pair, as the whole span in seconds, and the bar
    // then shows span minus what remains. Example: a first pair of 10:00:00 and 10:05:00 gives a
    // maximum of 300, and a later current of 10:02:00 leaves 180, so the value is 120.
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

// This overload turns the downloader's integer error into the shared failure path.
void DownloadEncodeItem_Presentation::error(int code)
{
    row_log().info(QStringLiteral("error"));
    fail_with(code);
}

void DownloadEncodeItem_Presentation::stop_button()
{
    row_log().info(QStringLiteral("stop button"));
    fail_with(kUserStop);
}

// The thread's event loop is quit only while it runs. The emitted signal reaches
// set_stop_from_user only once start_downloading_item has connected it.
void DownloadEncodeItem_Presentation::stop()
{
    row_log().info(QStringLiteral("stop"));
    if (m_download_encode && m_download_encode->isRunning())
        m_download_encode->quit();
    emit stop_button_pressed();
}

// The lambda goes through the virtual sizeText, so a subclass override would also apply to these
// words.
TransferInfoWords DownloadEncodeItem_Presentation::info_words() const
{
    return DownloadRowText::info_words([this](qint64 bytes) { return sizeText(bytes); });
}

QString DownloadEncodeItem_Presentation::sizeText(qint64 bytes) const
{
    return DownloadRowText::size_text(bytes);
}
