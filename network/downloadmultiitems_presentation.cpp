/*
 * A single row downloads a list of files one after another, each through a ZRDownload_thread that
 * writes a partial file. When a file ends, its announced digest is checked and the partial file is
 * renamed. The file then moves from m_pending to m_done or m_failed, and the next one starts.
 * Errors retry with a doubling delay up to kMaxRetries, after which the file counts as failed. A
 * generation counter throws away queued signals from threads that have been replaced. The second
 * constructor builds the finished, failed and retry rows that make_copy returns.
 */
#include "downloadmultiitems_presentation.h"

#include "downloadrowtext.h"
#include "squeezelabel.h"
#include "zrcurl.h"
#include "zrdownload_thread.h"
#include "zrlogger.h"
#include "zrstreamprotocol.h"
#include "zruserprompt.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("Download Multi Items Presentation"));
    return log;
}

// The constructors log under the row's other spelling.
const ZRLogger& construct_logger()
{
    static const ZRLogger log(QStringLiteral("Download MultiItems Presentation"));
    return log;
}

const ZRLogger& tight()
{
    static const ZRLogger log(QStringLiteral("Download Multi Items Presentation"), QStringLiteral(" ::"));
    return log;
}

// This is the number of automatic retries per file. item_finished resets it for each new file and
// tryAgain resets it on a manual retry.
const int kMaxRetries = 5;

// An address for a log line that keeps its query: the recorder's key masked.
QString masked_url(const QString& url)
{
    // Only the access key found in the URL itself is masked, and the rest of the query stays
    // readable.
    return zrcurl::mask_secrets(url, {zrstream::access_key(url)});
}

} // namespace

// This builds a row that is waiting to start, titled with the number of files it will fetch.
DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadRowInfo>& pending,
                                                                 const QString& info_text)
    : m_pending(pending), m_info_text(info_text)
{
    construct_logger().info(QStringLiteral("Construct with manager"));
    setup();
    m_file_name = tr("%1 fichiers").arg(m_pending.size());
    fileNameLabel->setText(m_file_name);
}

// This builds a row that is already over. The title depends on the lists: nothing pending gives "N
// downloaded", both lists non-empty gives done out of total, and nothing done gives an error
// count. m_total_size sums the pending sizes, and an unparsable size adds 0.
DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadRowInfo>& pending,
                                                                 const QList<DownloadRowInfo>& done,
                                                                 const QString& info_text)
    : m_pending(pending), m_done(done), m_info_text(info_text)
{
    const ZRLogger& log = construct_logger();
    log.info(QStringLiteral("Construct"));
    log.info(QStringLiteral("Construct :: download         %1").arg(pending.size()));
    log.info(QStringLiteral("Construct :: download done    %1").arg(done.size()));
    if (pending.isEmpty())
        m_file_name = tr("%1 fichiers téléchargés").arg(done.size());
    else if (!done.isEmpty())
        m_file_name = tr("%1 / %2 fichiers téléchargés").arg(done.size()).arg(done.size() + pending.size());
    else
        m_file_name = tr("%1 fichiers en erreurs").arg(pending.size());
    if (!pending.isEmpty()) {
        m_total_size = 0;
        for (const DownloadRowInfo& file : pending)
            m_total_size += file.size.toULongLong();
    }

    setup();
    set_shown(tryAgainButton, !pending.isEmpty());
    fileNameLabel->setText(m_file_name);
    if (!m_info_text.isEmpty()) {
        downloadInfoLabel->setText(m_info_text);
        downloadInfoLabel->show();
    }
    m_finished = true;
    m_started = false;
    m_error = false;
    // The first done file's path stands in for the output, so the open-folder button has a file to
    // go by.
    if (!done.isEmpty()) {
        m_output.setFileName(done.first().local_path);
        set_shown(openRepButton, true);
    }
    progressBar->hide();
    set_shown(stopButton, false);
}

DownloadMultiItems_Presentation::~DownloadMultiItems_Presentation()
{
    // Its destructor stops it and waits: the thread writes m_output until then.
    m_thread.reset();
}

// A success copy exists only if at least one file is done. A failure copy carries only m_failed
// and an empty done list, and exists only after an error or a failed file. A retry copy keeps both
// lists and clears the status.
Presentation_Interface* DownloadMultiItems_Presentation::make_copy(RowCopy kind)
{
    switch (kind) {
    case RowCopy::Success:
        return m_done.isEmpty() ? nullptr
                                : new DownloadMultiItems_Presentation(m_pending, m_done, m_info_text);
    case RowCopy::Failure: {
        if (!m_error && m_failed.isEmpty())
            return nullptr;
        auto* copy = new DownloadMultiItems_Presentation(m_failed, {}, m_info_text);
        copy->setType(QStringLiteral("multi"));
        copy->set_error(true);
        return copy;
    }
    case RowCopy::Retry: {
        auto* copy = new DownloadMultiItems_Presentation(m_pending, m_done, m_info_text);
        copy->setType(QStringLiteral("multi"));
        copy->clear_status();
        return copy;
    }
    }
    return nullptr;
}

void DownloadMultiItems_Presentation::setup()
{
    setup_form();
    for (QWidget* w : {static_cast<QWidget*>(tryAgainButton), static_cast<QWidget*>(stopButton),
                       static_cast<QWidget*>(pauseButton), static_cast<QWidget*>(openButton),
                       static_cast<QWidget*>(progressBar), static_cast<QWidget*>(openRepButton)})
        w->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::stop_button);
    connect(pauseButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::pause_button);
    apply_row_look();
}

// "&file_hash=1" is appended unless the URL names an installer or archive or already carries
// file_hash. The second test keeps a URL that goes through here twice from getting the parameter
// twice.
QString DownloadMultiItems_Presentation::request_url(const QString& url)
{
    for (const char* word : {".exe", ".dmg", ".zip", "file_hash"}) {
        if (url.contains(QLatin1String(word)))
            return url;
    }
    return url + QStringLiteral("&file_hash=1");
}

// Everything after '?' is replaced, so these log lines show no query at all.
QString DownloadMultiItems_Presentation::logged_url(const QString& url)
{
    const int query = url.indexOf(QLatin1Char('?'));
    return query < 0 ? url : url.left(query) + QStringLiteral("?<query>");
}

void DownloadMultiItems_Presentation::init()
{
    m_finished = false;
    m_started = true;
    m_error = false;
}

void DownloadMultiItems_Presentation::setFinished()
{
    logger().info(QStringLiteral("setFinished"));
    m_finished = true;
    m_started = false;
    m_error = false;
}

void DownloadMultiItems_Presentation::setStarted()
{
    m_started = true;
    m_finished = false;
}

// The row counts as successful only when it was not stopped, has finished, and is not offering a
// retry.
bool DownloadMultiItems_Presentation::downloadedSuccessfully() const
{
    return !m_stopped && m_finished && tryAgainButton->isHidden();
}

QString DownloadMultiItems_Presentation::sizeText(qint64 bytes) const
{
    return DownloadRowText::size_text(bytes);
}

// Precondition: m_pending is not empty, since first() is read without a check.
void DownloadMultiItems_Presentation::take_current()
{
    m_current = m_pending.first();
    m_current_url = m_current.url;
    m_file_name = m_current.local_path;
    fileNameLabel->setText(QFileInfo(m_file_name).fileName());
}

// m_elapsed restarts here, so the rate in updateInfoLabel covers the row since its last start, not
// just the current file. An empty list finishes at once.
void DownloadMultiItems_Presentation::start_downloading_item()
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("start downloading item"));
    m_paused = false;
    setStarted();
    set_shown(stopButton, true);
    set_shown(pauseButton, true);
    set_shown(openRepButton, false);
    progressBar->show();
    set_shown(tryAgainButton, false);
    tryAgainButton->setText(tr("Relancer"));
    m_elapsed.restart();
    downloadInfoLabel->clear();
    progressBar->setMinimum(0);
    progressBar->setMaximum(int(m_total_size));
    progressBar->setValue(0);

    if (m_pending.isEmpty()) {
        finished();
        return;
    }
    take_current();
    log.info(QStringLiteral("start downloading item :: ") + m_file_name);
    init();
    m_current_url = request_url(m_current_url);
    start_transfer(m_current_url);
}

// The generation is bumped before disconnecting, so the lambdas of the old thread ignore any
// signals already queued. The wait blocks until the thread has ended.
void DownloadMultiItems_Presentation::drop_thread()
{
    if (!m_thread)
        return;
    ++m_generation;
    m_thread->disconnect(this);
    logger().info(QStringLiteral("get data with libcurl :: delete download thread :: is running %1")
                      .arg(m_thread->isRunning() ? 1 : 0));
    m_thread->set_stop();
    m_thread->wait();
    m_thread.reset();
}

void DownloadMultiItems_Presentation::start_transfer(const QString& url)
{
    logger().info(QStringLiteral("get data with libcurl"));
    drop_thread();
    // These two counters are per file. m_cumulative holds the bytes of files already ended.
    m_received = 0;
    m_expected = 0;
    m_thread = std::make_unique<ZRDownload_thread>(this, url);
    ZRDownload_thread* thread = m_thread.get();
    const quint64 generation = ++m_generation;
    // Queued signals of a thread already replaced may still arrive: only the current
    // one's count.
    auto current = [this, generation] { return generation == m_generation; };
    connect(thread, &ZRDownload_thread::downloadProgress, this,
            [this, current](qint64 received, qint64 total) {
                if (current())
                    downloadProgress(received, total);
            });
    connect(thread, &ZRDownload_thread::download_finished, this, [this, current](const QString& sha) {
        if (current())
            item_finished(sha);
    });
    connect(thread, &ZRDownload_thread::download_error, this,
            [this, current](const QString& failed_url, const QString& message) {
                if (current())
                    error(failed_url, message);
            });
    connect(thread, &ZRDownload_thread::statusChanged, this, [this, current] {
        if (current())
            emit statusChanged();
    });
    thread->start(QThread::InheritPriority);
}

// The progress bar has three modes. With no known total it counts files. With a per-file total the
// maximum may grow past m_total_size. Otherwise, once past the list total, it becomes a busy bar
// with maximum 0. Example: m_total_size 1000, m_cumulative 512000, received 102400 gives a value
// of (512000+102400)/1024 = 600.
void DownloadMultiItems_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (m_stopped)
        return;
    m_received = bytesReceived;
    m_expected = bytesTotal;
    if (m_total_size <= 0) {
        const int value = int(m_done.size() + m_failed.size());
        progressBar->setMaximum(value + int(m_pending.size()));
        progressBar->setValue(value);
    } else {
        const qint64 r = (m_cumulative + bytesReceived) / 1024;
        if (bytesTotal > 0) {
            progressBar->setMinimum(0);
            progressBar->setMaximum(int(std::max(m_total_size, (m_cumulative + bytesTotal) / 1024)));
            progressBar->setValue(int(r));
        } else if (r < m_total_size) {
            progressBar->setMaximum(int(m_total_size));
            progressBar->setValue(int(r));
        } else {
            progressBar->setMinimum(0);
            progressBar->setMaximum(0);
        }
    }
    updateInfoLabel();
}

// Expected and received are in bytes, the rate is bytes per second over the row's elapsed time,
// and the remaining time switches to minutes above 60 seconds and never shows 0. Example:
// 2,000,000 bytes in 4 s is 500,000 B/s; 62,000,000 expected leaves 120 s, shown as 2 minutes.
void DownloadMultiItems_Presentation::updateInfoLabel()
{
    qint64 expected = m_total_size * 1024;
    if (m_expected > 0)
        expected = std::max(expected, m_cumulative + m_expected);
    const qint64 got = m_cumulative + m_received;
    const qint64 ms = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    const double rate = ms >= 1 ? double(got) * 1000.0 / double(ms) : 0.0;
    double remaining = rate > 0 ? double(expected - got) / rate : 0.0;
    QString unit = tr("secondes");
    if (remaining > 60) {
        remaining /= 60;
        unit = tr("minutes");
    }
    double shown = std::floor(remaining);
    if (shown == 0)
        shown = 1;

    const int done = int(m_done.size());
    const int listed = done + int(m_pending.size());
    if (downloadedSuccessfully()) {
        downloadInfoLabel->setText(got == expected ? sizeText(QFileInfo(m_output.fileName()).size())
                                                   : tr("%1 / %2 fichier(s) - Arrété").arg(done).arg(listed));
        return;
    }
    QString tail;
    if (expected > 0 && rate > 0 && got < expected)
        tail = tr("- %1 %2 restantes").arg(QString::number(shown, 'g', 15), unit);
    else if (m_expected < 1 && m_received > 0)
        tail = tr("- %1 téléchargés").arg(sizeText(m_received));
    downloadInfoLabel->setText(
        tr("%1 / %2 fichier(s) ( %3/s %4 )").arg(done).arg(listed).arg(sizeText(qint64(rate)), tail));
}

// An empty announced digest skips the comparison, and a non-empty one must match the partial
// file's written digest. On success the old file at the local path is replaced by the partial
// file. On either failure the partial file is deleted and refusal explains why.
bool DownloadMultiItems_Presentation::accept_file(const QString& announced, QString* refusal)
{
    const ZRLogger& log = logger();
    const QString partial = ZRDownload_thread::partial_path(m_current.local_path);
    const QString written = m_thread ? m_thread->written_sha() : QString();
    if (!announced.isEmpty()) {
        log.info(QStringLiteral("item finished :: file digest :: ") + announced);
        log.info(QStringLiteral("item finished :: check sha :: ") + written);
        // Recorders write the digest in either case.
        if (announced.compare(written, Qt::CaseInsensitive) != 0) {
            log.error(QStringLiteral("item finished :: digest mismatch :: ") + m_current.local_path);
            QFile::remove(partial);
            *refusal = tr("Empreinte SHA-256 différente");
            return false;
        }
    }
    QFile::remove(m_current.local_path);
    if (!QFile::rename(partial, m_current.local_path)) {
        log.error(QStringLiteral("item finished :: rename failed :: ") + m_current.local_path);
        QFile::remove(partial);
        *refusal = tr("Erreur à l'enregistrement : %1").arg(m_current.local_path);
        return false;
    }
    m_current.sha256 = written;
    return true;
}

void DownloadMultiItems_Presentation::item_finished(const QString& file_sha)
{
    const ZRLogger& log = logger();
    // The wait ensures the thread has finished writing before the partial file is checked or
    // renamed.
    if (m_thread) {
        m_thread->set_stop();
        m_thread->wait();
    }
    if (m_output.isOpen())
        m_output.close();
    // A stopped row ends here without advancing, so the current file stays pending for a retry.
    if (m_stopped) {
        log.info(QStringLiteral("item finished :: is stopped"));
        finished();
        return;
    }
    if (!m_error) {
        QString refusal;
        // Carriage returns and surrounding whitespace from the reply are stripped before the
        // digest is compared.
        if (!accept_file(QString(file_sha).remove(QStringLiteral("\r\n")).trimmed(), &refusal)) {
            // A refused file is a failed try like any other.
            error(m_current_url, refusal);
            return;
        }
    }

    // The byte count grows for failed files too, so the progress keeps moving past them.
    m_cumulative += m_received;
    m_pending.removeFirst();
    if (m_error) {
        log.info(QStringLiteral("item finished :: item in error, add to error list :: ") +
                 m_current.local_path);
        m_failed.append(m_current);
    } else {
        log.info(QStringLiteral("item finished :: ") + m_current.local_path);
        log.info(QStringLiteral("item finished :: get file sha :: ") + m_current.sha256);
        m_done.append(m_current);
    }

    if (m_pending.isEmpty()) {
        finished();
        return;
    }
    take_current();
    log.info(QStringLiteral("item finished :: start new item       :: ") + m_file_name);
    log.info(QStringLiteral("item finished :: url                  :: ") + logged_url(m_current_url));
    m_current_url = request_url(m_current_url);
    init();
    m_retry_count = 0;
    start_transfer(m_current_url);
}

void DownloadMultiItems_Presentation::error(const QString& url, const QString& code)
{
    // Only the URL is used, and only for the log; the message itself is ignored.
    Q_UNUSED(code)
    const ZRLogger& log = logger();
    log.error(QStringLiteral("error :: ") + downloadInfoLabel->text());
    // After a stop or pause, a late error only offers the retry. stop is not repeated while
    // paused, since pause already did that work.
    if (m_stopped) {
        if (m_stopped_by_user)
            downloadInfoLabel->setText(tr("Arrêt Utilisateur"));
        set_shown(tryAgainButton, true);
        if (!m_paused)
            stop();
        return;
    }
    // Once the retries are used up, the file is marked failed and item_finished moves on to the
    // next file.
    if (m_retry_count >= kMaxRetries) {
        log.error(QStringLiteral("error :: item failed :: ") + logged_url(m_current_url));
        m_error = true;
        item_finished(QString());
        return;
    }
    // With a first delay d, the five retries wait d, 2d, 4d, 8d and 16d.
    const int delay = m_first_retry_delay << m_retry_count;
    ++m_retry_count;
    log.error(QStringLiteral("error :: retry %1 in %2 ms :: %3")
                  .arg(m_retry_count)
                  .arg(delay)
                  .arg(masked_url(url)));
    tryAgainButton->setEnabled(true);
    tryAgainButton->hide();
    set_shown(openRepButton, false);
    // The row is the timer's context, so the retry never runs after the row is destroyed. A stop
    // during the wait cancels it.
    QTimer::singleShot(delay, this, [this] {
        if (m_stopped) {
            logger().info(QStringLiteral("retry cancelled (stopped during backoff)"));
            return;
        }
        restartDownload();
    });
}

// When m_error is set, the window is asked to retry through tryAgainFromError instead of
// restarting here. Otherwise the flags are cleared and restart_row must agree. Then the first
// pending file and its partial file are deleted, so its transfer starts again from zero.
void DownloadMultiItems_Presentation::restartDownload()
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("try Again %1").arg(m_error ? 1 : 0));
    if (m_error) {
        log.info(QStringLiteral("tryAgain :: tryAgainFromError"));
        set_shown(tryAgainButton, true);
        m_error = false;
        emit tryAgainFromError(type());
        return;
    }
    m_stopped = false;
    m_stopped_by_user = false;
    if (!restart_row())
        return;
    if (!m_pending.isEmpty()) {
        const QString path = m_pending.first().local_path;
        QFile::remove(path);
        QFile::remove(ZRDownload_thread::partial_path(path));
    }
    start_downloading_item();
    emit statusChanged();
}

void DownloadMultiItems_Presentation::tryAgain()
{
    // A manual retry gets the full number of automatic retries again.
    m_retry_count = 0;
    restartDownload();
}

// This neither sets m_stopped nor waits: it only asks the thread to stop. The progress bar is
// hidden only when it is in busy mode.
void DownloadMultiItems_Presentation::stop()
{
    logger().info(QStringLiteral("stop"));
    setUpdatesEnabled(false);
    set_shown(stopButton, false);
    set_shown(pauseButton, false);
    set_shown(openRepButton, true);
    set_shown(tryAgainButton, true);
    if (progressBar->maximum() == 0)
        progressBar->hide();
    setUpdatesEnabled(true);
    if (m_thread)
        m_thread->set_stop();
}

void DownloadMultiItems_Presentation::stop_button()
{
    logger().info(QStringLiteral("stop button called"));
    if (!ZRUserPrompt::instance()->question_non_oui(this, tr("Confirmation"),
                                                    tr("Confirmer l'arrêt du téléchargement ?"), QString()))
        return;
    m_stopped = true;
    m_stopped_by_user = true;
    stop();
}

void DownloadMultiItems_Presentation::pause_button()
{
    logger().info(QStringLiteral("pause button called"));
    if (!ZRUserPrompt::instance()->question_non_oui(this, tr("Confirmation"),
                                                    tr("Mettre en pause le téléchargement ?\nLa reprise sera "
                                                       "proposée au prochain démarrage de l'application."),
                                                    QString()))
        return;
    pause();
}

// Setting m_stopped too sends later thread signals down the stopped paths. m_paused keeps error
// from calling stop again.
void DownloadMultiItems_Presentation::pause()
{
    logger().info(QStringLiteral("pause"));
    m_paused = true;
    m_stopped = true;
    setUpdatesEnabled(false);
    set_shown(stopButton, false);
    set_shown(pauseButton, false);
    set_shown(openRepButton, true);
    set_shown(tryAgainButton, true);
    tryAgainButton->setText(tr("Reprendre"));
    downloadInfoLabel->setText(tr("En pause - reprise au prochain démarrage"));
    downloadInfoLabel->show();
    if (progressBar->maximum() == 0)
        progressBar->hide();
    setUpdatesEnabled(true);
    if (m_thread)
        m_thread->set_stop();
}

void DownloadMultiItems_Presentation::finished()
{
    progressBar->hide();
    set_shown(stopButton, false);
    set_shown(pauseButton, false);
    set_shown(openRepButton, true);
    // The retry button is offered only when the row was stopped or paused.
    set_shown(tryAgainButton, m_stopped);
    setFinished();
    const int all = int(m_pending.size() + m_failed.size() + m_done.size());
    if (m_stopped)
        downloadInfoLabel->setText(tr("%1 / %2 fichier(s) - Arrêté").arg(m_done.size()).arg(all));
    else
        downloadInfoLabel->setText(
            tr("%1 / %2 fichier(s) - %3").arg(m_done.size()).arg(all).arg(sizeText(m_cumulative)));
    tight().info(QStringLiteral("finished :: downloadInfoLabel :: ") + downloadInfoLabel->text());
    emit statusChanged();
}

void DownloadMultiItems_Presentation::open()
{
    // This simulates an error: m_error is set after stop, so a later failure copy is made for this
    // row.
    logger().info(QStringLiteral("ERROR SIMULATION"));
    downloadInfoLabel->setText(tr("ERREUR SIMULEE"));
    set_shown(tryAgainButton, true);
    stop();
    m_error = true;
}

void DownloadMultiItems_Presentation::openRep()
{
    // Nothing opens when the row has no info text, because that text is the path that gets opened.
    if (m_info_text.isEmpty())
        return;
    logger().info(QStringLiteral("open rep :: ") + m_info_text);
    open_on_desktop(m_info_text);
}
