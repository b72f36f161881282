/*
 * Runs the downloads window. Rows enter a running list, and each status change of a row calls
 * update. update replaces a finished row with a new row in the success or failure list, and starts
 * the first waiting row while fewer than two are running. Each list has its own model and table
 * view, and each row is shown as the index widget of its line, so the model is told of every line
 * added to its list. Failure rows whose type contains "encode" or "multi" can be retried, which
 * builds a fresh row and adds it back as running. Closing while rows can still be stopped asks the
 * user before stopping them.
 */
#include "download_presentation.h"

#include "downloaditem_presentation.h"
#include "downloadpresentationmodel.h"
#include "downloadrowtext.h"
#include "edittableview.h"
#include "presentation_interface.h"
#include "squeezelabel.h"
#include "zrlogger.h"
#include "zruserprompt.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("Download Presentation"));
    return log;
}

// Lines that the window writes with no blank after "::".
const ZRLogger& tight()
{
    static const ZRLogger log(QStringLiteral("Download Presentation"), QStringLiteral(" ::"));
    return log;
}

// Hides both headers and stretches the last column, so each row's widget fills the view's width.
void configure(EditTableView* view, DownloadPresentationModel* model)
{
    view->setShowGrid(true);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->setAlternatingRowColors(false);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setModel(model);
    view->setStyleSheet(QStringLiteral("EditTableView::item {border: 0px;border-bottom: 1px solid gray;}"));
}

} // namespace

// Q_INIT_RESOURCE must stand outside any namespace; a static library's resources are
// otherwise left out by the linker.
static void init_export_images()
{
    Q_INIT_RESOURCE(exportimages);
}

Download_presentation::Download_presentation()
{
    // Registers the resources before anything here loads ":/imgs/download.png" from them.
    init_export_images();
    setupUi(this);
    // The keys given to the models are the ones rows() maps to the three lists.
    m_running_model = new DownloadPresentationModel(this, QStringLiteral("download"), this);
    m_success_model = new DownloadPresentationModel(this, QStringLiteral("success"), this);
    m_failure_model = new DownloadPresentationModel(this, QStringLiteral("error"), this);
    configure(downloadsView, m_running_model);
    configure(finished_downloadsView, m_success_model);
    configure(failure_downloadsView, m_failure_model);
    label_14->setPixmap(QPixmap(QStringLiteral(":/imgs/download.png"))
                            .scaled(20, 20, Qt::KeepAspectRatio, Qt::FastTransformation));
}

// The views own the rows (index widgets) and free them, and each row frees what it
// runs: an export row its export, a download row its reply.
Download_presentation::~Download_presentation() = default;

QList<Presentation_Interface*>* Download_presentation::rows(const QString& key)
{
    // Maps a model key to its list. Any other key gives null.
    if (key == QLatin1String("download"))
        return &m_running;
    if (key == QLatin1String("success"))
        return &m_success;
    if (key == QLatin1String("error"))
        return &m_failure;
    return nullptr;
}

void Download_presentation::addItem(Presentation_Interface* row)
{
    logger().info(QStringLiteral("add item"));
    // Every row reports to update, which finds the row again through sender().
    connect(row, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
    const int n = int(m_running.size());
    // The model is told of line n around the append, so the view has that line before the widget
    // is set on it.
    m_running_model->begin_append(n);
    m_running.append(row);
    m_running_model->end_append();
    // The window shows itself when the first running row arrives.
    if (n == 0)
        show();
    downloadsView->setIndexWidget(m_running_model->index(n, 0), row);
    row->fileIcon->setPixmap(
        style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48, QIcon::Normal, QIcon::Off));
    downloadsView->setRowHeight(n, 100);
    row->fileNameLabel->setStyleSheet(QStringLiteral("color: white;"));
    row->downloadInfoLabel->setStyleSheet(QStringLiteral("color: white;"));
    row->downloadInfoLabel->setText(tr("En attente..."));
    row->downloadInfoLabel->show();
    row->progressBar->setStyleSheet(DownloadRowText::progress_bar_style());
    // This emit calls update directly, so the new row may start here if fewer than two are
    // running.
    emit row->statusChanged();
    downloadsView->update();
}

int Download_presentation::runningCount() const
{
    int count = 0;
    for (const Presentation_Interface* row : m_running)
        if (row->isStarted() && !row->isFinished() && !row->isPaused())
            ++count;
    return count;
}

int Download_presentation::first_waiting() const
{
    for (int i = 0; i < m_running.size(); ++i)
        if (!m_running.at(i)->isFinished() && !m_running.at(i)->isStarted())
            return i;
    return -1;
}

void Download_presentation::place(Presentation_Interface* replacement, bool success)
{
    QList<Presentation_Interface*>& list = success ? m_success : m_failure;
    DownloadPresentationModel* model = success ? m_success_model : m_failure_model;
    EditTableView* view = success ? finished_downloadsView : failure_downloadsView;
    const int line = int(list.size());
    model->begin_append(line);
    list.append(replacement);
    model->end_append();
    // The replacement is shown at its new line, at the end of the list, with a height of 100.
    view->setIndexWidget(model->index(line, 0), replacement);
    view->setRowHeight(line, 100);
    view->update();
}

void Download_presentation::move_to(Presentation_Interface* row, Presentation_Interface* replacement,
                                    bool success)
{
    m_running_model->removeRow(int(m_running.indexOf(row)));
    place(replacement, success);
}

void Download_presentation::update()
{
    // With no running rows, only the counters are refreshed.
    if (m_running.isEmpty()) {
        logger().info(QStringLiteral("no download to update"));
        refresh_counters();
        return;
    }
    auto* row = qobject_cast<Presentation_Interface*>(sender());
    // A sender that is not a row, or is no longer in the running list, is ignored, but the start
    // check below still runs.
    const int index = row ? int(m_running.indexOf(row)) : -1;
    if (index >= 0) {
        const QString type = row->type();
        // The type text picks the path. Because "multi" is tested first, a type containing both
        // words goes the multi way.
        if (type.contains(QLatin1String("multi")))
            update_multi(row, index);
        else if (type.contains(QLatin1String("encode")))
            update_encode(row);
        else
            update_single(row);
    }

    // Only the first waiting row is started, and only while fewer than two rows are running.
    if (runningCount() < 2) {
        const int next = first_waiting();
        if (next >= 0) {
            logger().info(QStringLiteral("global start new download ") + QString::number(next));
            // update_multi measures its reported duration from this start time.
            m_last_start = std::chrono::steady_clock::now();
            m_running.at(next)->start_downloading_item();
        }
    }
    refresh_counters();
}

void Download_presentation::start_after_success(const ZRLogger& log, const QString& prefix,
                                                const QString& file_name)
{
    log.info(prefix + QStringLiteral("STOPPED FILE        ") + file_name);
    log.info(prefix + QStringLiteral("START NEW DOWNLOAD  "));
    // Starts the first waiting row whatever runningCount returns.
    const int next = first_waiting();
    if (next >= 0) {
        log.info(prefix + QStringLiteral("START NEW DOWNLOAD ") + QString::number(next));
        m_running.at(next)->start_downloading_item();
    }
}

void Download_presentation::place_retryable(Presentation_Interface* failure)
{
    connect(failure, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
    // A failure row reports both its status changes and its retry requests.
    connect(failure, &Presentation_Interface::tryAgainFromError, this,
            &Download_presentation::updateFromError);
    place(failure, false);
}

void Download_presentation::update_single(Presentation_Interface* row)
{
    if (row->downloadedSuccessfully()) {
        logger().info(QStringLiteral("item downloaded Successfully"));
        // The finished row is replaced by a new DownloadItem_Presentation carrying only its file
        // name.
        move_to(row, new DownloadItem_Presentation(row->fileName()), true);
        start_after_success(tight(), QString(), row->fileName());
        downloadsView->update();
        finished_downloadsView->update();
    } else if (row->isError()) {
        logger().info(QStringLiteral("item in error"));
        // The error text is read before the row is removed, so the failure row can show it.
        const QString text = row->downloadInfoLabel->text();
        auto* result = new DownloadItem_Presentation(row->fileName());
        m_running_model->removeRow(int(m_running.indexOf(row)));
        logger().info(QStringLiteral("downloadInfoLabel txt ") + text);
        result->downloadInfoLabel->setText(text);
        // Single-file failure rows get no open buttons and, unlike encode and multi rows, no retry
        // connection.
        result->openButton->setEnabled(false);
        result->openButton->hide();
        result->openRepButton->setEnabled(false);
        result->openRepButton->hide();
        place(result, false);
        downloadsView->update();
    }
}

void Download_presentation::update_encode(Presentation_Interface* row)
{
    if (row->downloadedSuccessfully()) {
        logger().info(QStringLiteral("encode type :: item downloaded Successfully"));
        // The copy is the result row; the row lets go of its downloader, which ends
        // and frees itself.
        Presentation_Interface* result = row->make_copy(Presentation_Interface::RowCopy::Success);
        // A row that gives no copy stays in the running list untouched.
        if (!result)
            return;
        move_to(row, result, true);
        start_after_success(logger(), QStringLiteral("encode type :: "), row->fileName());
        downloadsView->update();
        finished_downloadsView->update();
    } else if (row->isError()) {
        logger().info(QStringLiteral("encode type :: item in error"));
        const QString text = row->downloadInfoLabel->text();
        // The failure row keeps the downloader, still running, for a retry.
        Presentation_Interface* failure = row->make_copy(Presentation_Interface::RowCopy::Failure);
        if (!failure)
            return;
        m_running_model->removeRow(int(m_running.indexOf(row)));
        logger().info(QStringLiteral("encode type :: ") + text);
        failure->downloadInfoLabel->setText(text);
        place_retryable(failure);
        downloadsView->update();
    }
}

void Download_presentation::update_multi(Presentation_Interface* row, int index)
{
    const ZRLogger& log = logger();
    // A row may leave both a success row (its saved files) and a failure row (the
    // files to try again).
    if (!row->isStarted() && row->downloadedSuccessfully()) {
        if (Presentation_Interface* result = row->make_copy(Presentation_Interface::RowCopy::Success)) {
            log.info(QStringLiteral("multi type :: update :: downloadedSuccessfully"));
            move_to(row, result, true);
            start_after_success(log, QStringLiteral("multi type :: update :: "), row->fileName());
            log.info(QStringLiteral("multi type :: update :: update views "));
            downloadsView->update();
            finished_downloadsView->update();
            log.info(QStringLiteral("multi type :: update :: downloadedSuccessfully done"));
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - m_last_start;
            log.info(QStringLiteral("multi type :: update :: files downloaded in ") +
                     QString::number(spent.count(), 'g', 6) + QStringLiteral(" s"));
        }
    }
    if (!row->isStarted()) {
        // Every stopped row that can give a failure copy leaves one. The contains check guards the
        // removal for a row the success branch may already have moved.
        if (Presentation_Interface* failure = row->make_copy(Presentation_Interface::RowCopy::Failure)) {
            log.info(QStringLiteral("multi type :: update :: error detected"));
            if (m_running.contains(row))
                m_running_model->removeRow(int(m_running.indexOf(row)));
            place_retryable(failure);
            downloadsView->update();
        }
        return;
    }
    // A running row's line is restored to 100 pixels if it has become shorter.
    if (downloadsView->rowHeight(index) < 100) {
        downloadsView->setRowHeight(index, 100);
        downloadsView->update();
    }
}

void Download_presentation::refresh_counters()
{
    label_current_download->setText(tr("En cours (%1)").arg(m_running.size()));
    tabWidget->setTabText(0, tr("Réussis (%1)").arg(m_success.size()));
    tabWidget->setTabText(1, tr("Échoués (%1)").arg(m_failure.size()));
    // The failure tab turns red while any failure row is listed, and returns to the default colour
    // (an invalid QColor) when none is.
    tabWidget->tabBar()->setTabTextColor(1, m_failure.isEmpty() ? QColor() : QColor(Qt::red));
}

void Download_presentation::updateFromError(const QString& type)
{
    logger().info(QStringLiteral("updateFromError"));
    if (m_failure.isEmpty()) {
        logger().info(QStringLiteral("no download error to update"));
        return;
    }
    auto* row = qobject_cast<Presentation_Interface*>(sender());
    // line is -1 when the sender is not in the failure list, and then no retry is made.
    const int line = int(m_failure.indexOf(row));
    logger().info(QStringLiteral("updateFromError :: row ") + QString::number(line));
    logger().info(QStringLiteral("updateFromError :: error type ") + type);
    // Only raw-data and multi-file rows run again; each builds its own fresh row.
    Presentation_Interface* again = nullptr;
    // Only types containing "multi" or "encode" are retried. Other types, and copies that come
    // back null, are logged as unknown.
    if (line >= 0 && (type.contains(QLatin1String("multi")) || type.contains(QLatin1String("encode"))))
        again = row->make_copy(Presentation_Interface::RowCopy::Retry);
    if (!again) {
        logger().error(QStringLiteral("update From Error :: unknown type"));
        return;
    }
    // The failure line is removed, and the fresh row joins the running list through addItem, which
    // may start it at once.
    m_failure_model->removeRow(line);
    failure_downloadsView->update();
    addItem(again);
}

void Download_presentation::closeEvent(QCloseEvent* event)
{
    tight().info(QStringLiteral("closeEvent"));
    QList<Presentation_Interface*> active;
    for (Presentation_Interface* row : m_running)
        if (row->stopButton->isEnabled())
            active << row;
    if (active.isEmpty()) {
        event->accept();
        return;
    }
    // When the prompt returns false, the close is ignored and every download keeps running.
    if (!ZRUserPrompt::instance()->question_non_oui(
            this, QString(), tr("Téléchargements actifs"),
            tr("Souhaitez-vous annuler les téléchargements actifs ?"))) {
        event->ignore();
        return;
    }
    event->accept();
    // Rows are stopped only after the close is accepted, from the list gathered before the prompt.
    for (Presentation_Interface* row : active)
        row->stop();
}
