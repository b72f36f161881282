#include "download_presentation.h"

#include "downloaditem_presentation.h"
#include "downloadpresentationmodel.h"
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

const char* const progress_style =
    "QProgressBar {    border: 1px solid grey; border-radius: 5px; text-align: center;color:white; font: "
    "14px;background-color: rgba(255,255,255,0.2);padding-top:3px;padding-bottom:3px;}";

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

Download_presentation::Download_presentation()
{
    setupUi(this);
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
    connect(row, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
    const int n = int(m_running.size());
    m_running_model->begin_append(n);
    m_running.append(row);
    m_running_model->end_append();
    if (n == 0)
        show();
    downloadsView->setIndexWidget(m_running_model->index(n, 0), row);
    row->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48, QIcon::Normal, QIcon::Off));
    downloadsView->setRowHeight(n, 100);
    row->fileNameLabel->setStyleSheet(QStringLiteral("color: white;"));
    row->downloadInfoLabel->setStyleSheet(QStringLiteral("color: white;"));
    row->downloadInfoLabel->setText(tr("En attente..."));
    row->downloadInfoLabel->show();
    row->progressBar->setStyleSheet(QString::fromLatin1(progress_style));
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
    view->setIndexWidget(model->index(line, 0), replacement);
    view->setRowHeight(line, 100);
    view->update();
}

void Download_presentation::move_to(Presentation_Interface* row, Presentation_Interface* replacement, bool success)
{
    m_running_model->removeRow(int(m_running.indexOf(row)));
    place(replacement, success);
}

void Download_presentation::update()
{
    if (m_running.isEmpty()) {
        logger().info(QStringLiteral("no download to update"));
        refresh_counters();
        return;
    }
    auto* row = qobject_cast<Presentation_Interface*>(sender());
    const bool listed = row && m_running.contains(row);
    const QString type = row ? row->type() : QString();

    // Download-encode ("encode") and multi-file ("multi") rows keep their own moves;
    // every other type is a single row: exports and single-file downloads.
    if (listed && !type.contains(QLatin1String("multi")) && !type.contains(QLatin1String("encode"))) {
        if (row->downloadedSuccessfully()) {
            logger().info(QStringLiteral("item downloaded Successfully"));
            move_to(row, new DownloadItem_Presentation(row->fileName()), true);
            tight().info(QStringLiteral("STOPPED FILE        ") + row->fileName());
            tight().info(QStringLiteral("START NEW DOWNLOAD  "));
            const int next = first_waiting();
            if (next >= 0) {
                tight().info(QStringLiteral("START NEW DOWNLOAD ") + QString::number(next));
                m_running.at(next)->start_downloading_item();
            }
            downloadsView->update();
            finished_downloadsView->update();
        } else if (row->isError()) {
            logger().info(QStringLiteral("item in error"));
            const QString text = row->downloadInfoLabel->text();
            auto* result = new DownloadItem_Presentation(row->fileName());
            m_running_model->removeRow(int(m_running.indexOf(row)));
            logger().info(QStringLiteral("downloadInfoLabel txt ") + text);
            result->downloadInfoLabel->setText(text);
            result->openButton->setEnabled(false);
            result->openButton->hide();
            result->openRepButton->setEnabled(false);
            result->openRepButton->hide();
            place(result, false);
            downloadsView->update();
        }
    }

    if (runningCount() < 2) {
        const int next = first_waiting();
        if (next >= 0) {
            logger().info(QStringLiteral("global start new download ") + QString::number(next));
            m_last_start = std::chrono::steady_clock::now();
            m_running.at(next)->start_downloading_item();
        }
    }
    refresh_counters();
}

void Download_presentation::refresh_counters()
{
    label_current_download->setText(tr("En cours (%1)").arg(m_running.size()));
    tabWidget->setTabText(0, tr("Réussis (%1)").arg(m_success.size()));
    tabWidget->setTabText(1, tr("Échoués (%1)").arg(m_failure.size()));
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
    logger().info(QStringLiteral("updateFromError :: row ") + QString::number(m_failure.indexOf(row)));
    logger().info(QStringLiteral("updateFromError :: error type ") + type);
    // Only raw-data and multi-file rows are retried from the failure list; their new
    // rows come with those downloads.
    logger().error(QStringLiteral("update From Error :: unknown type"));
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
    if (!ZRUserPrompt::instance()->question_non_oui(this, tr("Téléchargements actifs"),
                                                    tr("Souhaitez-vous annuler les téléchargements actifs ?"))) {
        event->ignore();
        return;
    }
    event->accept();
    for (Presentation_Interface* row : active)
        row->stop();
}
