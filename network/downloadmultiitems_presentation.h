#pragma once

// The transfer-window row that downloads a list of recorder files one after the other,
// each by a download thread of its own. A failing file is tried again with a growing
// delay and, after its last try, listed as failed; the row goes on with the next one.
// A file is kept under its final name only when its SHA-256 matches the digest the
// recorder announced (compared without case); a mismatch counts as a failed try.
//
// Threads: the row lives in the GUI thread. The current download thread reads the
// current local path (copied when the thread is built) and names, writes and closes the
// output file while it runs; the row touches that file again only after it has stopped
// and waited for the thread. Signals of a thread already replaced are dropped.

#include "downloadrowinfo.h"
#include "presentation_interface.h"
#include "zrdownloadowner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <memory>

class ZRDownload_thread;

class DownloadMultiItems_Presentation : public Presentation_Interface, public ZRDownloadOwner
{
    Q_OBJECT

public:
    // A new list; file name shows its count.
    DownloadMultiItems_Presentation(const QList<DownloadRowInfo>& pending, const QString& info_text);
    // A result row of the window: success over done files, or failure over files to retry.
    DownloadMultiItems_Presentation(const QList<DownloadRowInfo>& pending, const QList<DownloadRowInfo>& done,
                                    const QString& info_text);
    ~DownloadMultiItems_Presentation() override;

    void init() override;
    void setFinished() override;
    void setStarted() override;
    // A stopped or paused row does not count as working.
    bool isPaused() const override { return m_stopped; }
    bool downloadedSuccessfully() const override;
    QString fileName() const override { return m_file_name; }
    void updateInfoLabel() override;
    // Success: over the saved files (none: null). Failure: over the failed files, when a
    // file failed or the row is in error (otherwise null). Retry: the same lists again.
    Presentation_Interface* make_copy(RowCopy kind) override;
    QString sizeText(qint64 bytes) const override;

    QList<DownloadRowInfo> pending_files() const { return m_pending; }
    QList<DownloadRowInfo> done_files() const { return m_done; }
    QList<DownloadRowInfo> failed_files() const { return m_failed; }
    QString info_text() const { return m_info_text; }
    void set_error(bool error) { m_error = error; }
    void clear_status() { m_finished = m_started = m_error = false; }
    void set_total_size(qint64 kib) { m_total_size = kib; }
    QFile& output_file() { return m_output; }
    // The delay before a failed file's first retry, doubled at each further one (1 s).
    void set_first_retry_delay(int ms) { m_first_retry_delay = ms; }

    // The address sent for a file: the recorder is asked to announce the file's digest
    // unless the address already asks, or names a package or an archive.
    static QString request_url(const QString& url);
    // An address for the log: its query hidden.
    static QString logged_url(const QString& url);

    QString download_path() const override { return m_file_name; }
    QFile& download_file() override { return m_output; }

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override {}
    void error(QNetworkReply::NetworkError) override {}
    void error(const QString& url, const QString& code);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override {}
    void stop() override;
    void item_finished(const QString& file_sha);
    void stop_button();
    void pause_button();
    void pause();
    void restartDownload();

protected slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    void setup();
    void start_transfer(const QString& url);
    void drop_thread();
    void take_current();
    // Gives the fetched file its final name when its content is the announced one;
    // false, with the partial file removed, otherwise.
    bool accept_file(const QString& announced, QString* refusal);

    QElapsedTimer m_elapsed;
    QList<DownloadRowInfo> m_pending; // the first one is in transfer
    QList<DownloadRowInfo> m_failed;
    QList<DownloadRowInfo> m_done;
    DownloadRowInfo m_current;
    QString m_current_url;
    QFile m_output; // written by the download thread while it runs
    QString m_file_name;
    QString m_info_text;
    qint64 m_received = 0;
    qint64 m_expected = 0;
    qint64 m_cumulative = 0;
    qint64 m_total_size = -1; // KiB; -1: no size given
    int m_retry_count = 0;
    int m_first_retry_delay = 1000;
    bool m_stopped = false;
    bool m_stopped_by_user = false;
    bool m_paused = false;
    // Declared after the file it writes, so that it ends first.
    std::unique_ptr<ZRDownload_thread> m_thread;
    quint64 m_generation = 0; // of m_thread: a replaced thread's late signals are dropped
};
