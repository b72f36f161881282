#include "encodeitem_presentation.h"

#include "ff_export.h"
#include "zrlogger.h"

#include <QDate>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>

EncodeItem_Presentation::EncodeItem_Presentation(const QString& output_path, QWidget* parent)
    : EncodingRow_Presentation(QStringLiteral("Encode Item Presentation"), output_path, parent)
{
    connect(stopButton, &QPushButton::clicked, this, &EncodeItem_Presentation::stop);
}

EncodeItem_Presentation::~EncodeItem_Presentation()
{
    // A window closed or a failed row dropped while the export still ran: the export's
    // destructor stops its reader and waits for its thread.
    destroy_exporter();
}

void EncodeItem_Presentation::start_downloading_item()
{
    if (!begin_job(m_exporter))
        return;
    // The export is deleted once its thread has finished, whatever its end: after an
    // error no endingsignal comes, so deleting on that signal alone would leak it.
    connect(m_exporter, &QThread::finished, this, &EncodeItem_Presentation::finished);
    connect(m_exporter, &ff_export::error, this, qOverload<int>(&EncodeItem_Presentation::error));
    connect(m_exporter, &ff_export::frame_downloaded_encoded, this,
            &EncodeItem_Presentation::frame_downloaded_encoded);
    connect(this, &EncodeItem_Presentation::stop_button_pressed, m_exporter, &ff_export::set_stop);
    job_starts(m_exporter);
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
    // An export's failure is logged under the raw-data download row's name.
    static const ZRLogger log(QStringLiteral("Download Encode Item Presentation"));
    log.info(QStringLiteral("error"));
    fail_with(code);
}

void EncodeItem_Presentation::destroy_exporter()
{
    if (!m_exporter)
        return;
    row_log().info(QStringLiteral("destroy exporter"));
    ff_export* exporter = m_exporter;
    m_exporter = nullptr;
    exporter->disconnect(this);
    delete exporter;
}

void EncodeItem_Presentation::stop()
{
    row_log().info(QStringLiteral("stop"));
    emit stop_button_pressed();
}

TransferInfoWords EncodeItem_Presentation::info_words() const
{
    return {tr("%1 of %2 - Arrété"),
            tr("%1 of %2 (%3/sec) %4"),
            tr("- %4 %5 restantes"),
            tr("?"),
            tr("secondes"),
            tr("minutes"),
            [this](qint64 bytes) { return sizeText(bytes); }};
}

QString EncodeItem_Presentation::sizeText(qint64 bytes) const
{
    if (bytes <= 1023)
        return QStringLiteral("%1 %2").arg(bytes).arg(tr("bytes"));
    if (bytes > 0xFFFFF)
        return QStringLiteral("%1 %2").arg(bytes >> 20).arg(tr("MB"));
    return QStringLiteral("%1 %2").arg(bytes >> 10).arg(tr("kB"));
}
