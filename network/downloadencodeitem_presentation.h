#pragma once

// The transfer-window row of one raw-data download: it starts the downloader when the
// window gives it its turn, shows the time span fetched so far and the downloader's
// messages, stops it, offers a retry after a failure and opens the result or its folder.
//
// The downloader is not the row's: the window hands it from row to row (failure and
// retry copies) and deletes it once a successful row's thread has ended.

#include "presentation_interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

class ZRDownload_encode_data;

class DownloadEncodeItem_Presentation : public Presentation_Interface
{
    Q_OBJECT

public:
    explicit DownloadEncodeItem_Presentation(const QString& file_path);
    ~DownloadEncodeItem_Presentation() override;

    void init() override;
    bool isPaused() const override { return false; }
    void setFinished() override;
    void setStarted() override;
    QString fileName() const override { return m_file_path; }
    void updateInfoLabel() override;
    Presentation_Interface* make_copy(RowCopy kind) override;
    QString sizeText(qint64 bytes) const override;

    ZRDownload_encode_data* download_encode() const { return m_download_encode; }
    void set_download_encode(ZRDownload_encode_data* downloader) { m_download_encode = downloader; }
    // A failure-list copy: retry offered, nothing to open.
    void set_error(bool error);
    void clear_status();

signals:
    void stop_button_pressed();

public slots:
    void finished() override;
    void frame_downloaded_encoded(const QString& current_timestamp, const QString& end_timestamp);
    void generic_message(const QString& message);
    void start_downloading_item() override;
    void error(QNetworkReply::NetworkError code) override;
    void error(int code);
    void stop_button();
    void stop() override;

private slots:
    void downloadReadyRead() override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override;
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    void fail_with(int code);

    QPointer<ZRDownload_encode_data> m_download_encode; // not owned
    QString m_file_path;
    qint64 m_received = 0;
    QElapsedTimer m_elapsed;
    QFile m_file; // never opened: its size and its absolute paths
    int m_span = -1;
    bool m_connected = false;
};
