#pragma once

// A queue row for one file. As a result row it stands for a finished or failed transfer
// and opens the file or its folder. As a download row it fetches one URL into a local
// file with progress, speed and time left, Stop and Retry, and takes a recorder's HTML
// or JSON answer for the error it is rather than for the file.

#include "presentation_interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;

class DownloadItem_Presentation : public Presentation_Interface
{
    Q_OBJECT

public:
    // A download not yet started; expected_size (KiB) replaces the reply's total when set.
    // An empty local path gets a free name in the download directory, chosen by the
    // user when ask_for_file_name is set.
    DownloadItem_Presentation(QNetworkAccessManager* manager, const QString& url, bool ask_for_file_name,
                              const QString& local_path, const QString& expected_size = QString());
    // A reply already under way (not owned by the caller any more); it cannot be retried.
    DownloadItem_Presentation(QNetworkReply* reply, bool ask_for_file_name, const QString& local_path);
    // The result row of a finished or failed transfer.
    explicit DownloadItem_Presentation(const QString& local_path);
    ~DownloadItem_Presentation() override;

    void set_local_path(const QString& path) { m_local_path = path; }
    bool progress_visible() const;

    void init() override;
    void setFinished() override;
    bool isPaused() const override { return m_finished; }
    QString fileName() const override { return m_local_path; }
    void updateInfoLabel() override;
    QString sizeText(qint64 bytes) const override;

    // Where the settings put downloads ("downloadmanager/downloadDirectory", the desktop
    // by default), and a name there that no file has yet, from the URL's file name.
    static QString download_directory();
    static QString free_file_name(const QUrl& url);

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override {}
    void stop() override;

protected slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    void build_form();
    // Sends a request for m_url on the manager; certificates are checked.
    void send_request();
    // Marks the row failed with text; stops the transfer.
    void fail(const QString& text);
    // The local path, asked for or made up when the caller gave none; empty when the
    // user cancelled the choice.
    bool settle_local_path();

    QUrl m_url;
    QPointer<QNetworkReply> m_reply; // ours: freed on retry and with the row
    QNetworkAccessManager* m_manager = nullptr;
    QString m_url_text;
    bool m_ask_for_file_name = false;
    qint64 m_bytes_received = 0;
    qint64 m_bytes_total = 0; // the bar's maximum, in bytes
    QElapsedTimer m_transfer_timer;
    QString m_local_path;
    QFile m_output;
    QString m_expected_size;
};
