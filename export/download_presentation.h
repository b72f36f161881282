#pragma once

// The transfer-queue window: rows waiting or working on the left, finished and failed
// ones in two tabs on the right. At most two rows work at once; a row that ends is
// replaced by a result row in the success or failure list.

#include "ui_download_presentation.h"

#include <QList>
#include <QWidget>

#include <chrono>

class DownloadPresentationModel;
class ZRLogger;
class Presentation_Interface;

class Download_presentation : public QWidget, public Ui_Download_presentation
{
    Q_OBJECT

public:
    Download_presentation();
    ~Download_presentation() override;

    // Shows the window with its first row; the row starts when its turn comes.
    void addItem(Presentation_Interface* row);

    // The list behind a model key ("download", "success", "error"); null for any other.
    QList<Presentation_Interface*>* rows(const QString& key);
    const QList<Presentation_Interface*>& running() const { return m_running; }
    const QList<Presentation_Interface*>& succeeded() const { return m_success; }
    const QList<Presentation_Interface*>& failed() const { return m_failure; }
    // Rows of the running list that work now (started, neither finished nor paused).
    int runningCount() const;

public slots:
    // A row's state changed (only rows' statusChanged reaches it).
    void update();
    // A failed row of the failure list asks to run again.
    void updateFromError(const QString& type);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Index in the running list of the first row neither finished nor started; -1 if none.
    int first_waiting() const;
    // Takes R out of the running list and shows replacement in the target list.
    void move_to(Presentation_Interface* row, Presentation_Interface* replacement, bool success);
    void place(Presentation_Interface* replacement, bool success);
    void refresh_counters();
    // The moves of a row that changed state, by its kind.
    void update_single(Presentation_Interface* row);
    void update_encode(Presentation_Interface* row);
    void update_multi(Presentation_Interface* row, int index);
    // After a success: the log lines and the start of the first waiting row, which does
    // not wait for a free place.
    void start_after_success(const ZRLogger& log, const QString& prefix, const QString& file_name);
    // A failure row that the user can run again.
    void place_retryable(Presentation_Interface* failure);

    QList<Presentation_Interface*> m_running;
    QList<Presentation_Interface*> m_success;
    QList<Presentation_Interface*> m_failure;
    DownloadPresentationModel* m_running_model;
    DownloadPresentationModel* m_success_model;
    DownloadPresentationModel* m_failure_model;
    std::chrono::steady_clock::time_point m_last_start{};
};
