#pragma once

// What the transfer window's two encoding rows share: the export's re-encoding row and the
// raw-data download row each drive a thread that writes one file, reports its pictures and
// its failures by the error table's codes, and ends. The row shows that file, runs and
// stops the thread, offers a retry after a failure and opens the file or its folder. The
// network slots of the row base mean nothing here: they only log.

#include "presentation_interface.h"
#include "transferinfo.h"
#include "zrlogger.h"

#include <QElapsedTimer>

class QThread;

class EncodingRow_Presentation : public Presentation_Interface
{
    Q_OBJECT

public:
    void init() override;
    void setFinished() override;
    void setStarted() override;
    QString fileName() const override { return m_file_path; }
    // Size, speed and time left of the job so far.
    void updateInfoLabel() override;
    // A failure-list copy: retry offered, nothing to open.
    void set_error(bool error);
    void clear_status();

public slots:
    // The job ended: the row takes its done look, marks itself finished and reports.
    void finished() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override;

protected slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

protected:
    // component: the row's log component, which every line of the row carries.
    EncodingRow_Presentation(const QString& component, const QString& file_path, QWidget* parent);

    const ZRLogger& row_log() const { return m_log; }
    void set_file_path(const QString& path) { m_file_path = path; }
    // The running look; false, logged, when the row was given no job to run.
    bool begin_job(const QThread* job);
    // Logs the state of the job's thread as the row starts it; the caller then starts it
    // through the job's own type, whose start may do more than the thread's.
    void job_starts(const QThread* job);
    // Called by finished before the row takes its done look.
    virtual void release_job() {}
    // The error table's sentence for code, the retry offered, the job stopped, the row
    // failed and reported.
    void fail_with(int code);
    // The words of the row's information line (updateInfoLabel), in the row's own tongue.
    virtual TransferInfoWords info_words() const = 0;

private:
    ZRLogger m_log;
    ZRLogger m_tight_log; // a few lines have no blank after the separator
    QString m_file_path;
    qint64 m_received = 0;
    QElapsedTimer m_elapsed;
};
