#pragma once

// Fetches one file over HTTP or HTTPS with libcurl into its row's file, on a thread of
// its own; one transfer per object. It recognises the recorder's error replies (HTML
// pages, JSON error objects, other content types, any status outside 2xx), keeps the digest the recorder
// announces in "Content-Digest", hashes what it writes, and tells its row at the end
// whether the file arrived or failed.
//
// The body goes to a partial name beside the final one (partial_path); the row gives the
// file its final name once it has accepted it, so a failed or refused file never looks
// whole.
//
// Threads: built and started by the row in the GUI thread, with copies of what it
// reads; the handles, the texts collected from the reply and the row's file belong to
// the transfer's thread while it runs. The stop and error flags are atomic.

#include "zrcurl.h"

#include <QString>
#include <QThread>

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <string>

class ZRDownloadOwner;

class ZRDownload_thread : public QThread
{
    Q_OBJECT

public:
    ZRDownload_thread(ZRDownloadOwner* owner, QString url);
    ~ZRDownload_thread() override;

    // PEM file of the recorder's own CA, by default the one the settings name; empty:
    // the system's. Before start.
    void set_ca_file(QString path) { m_ca_file = std::move(path); }
    // libcurl's verbose trace, by default as the build's version asks for it. Before start.
    void set_verbose(bool on) { m_verbose = on; }

    void set_stop() { m_stop = true; }
    bool is_stopped() const { return m_stop; }

    int get_data(QString url);

    // Lower-case hexadecimal SHA-256 of what was written, once download_finished has
    // been sent; empty when nothing was written.
    QString written_sha() const { return m_written_sha; }

    static QString partial_path(const QString& final_path);

signals:
    void download_finished(QString file_sha);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void download_error(QString url, QString error_message);
    void statusChanged();

protected:
    void run() override;

private:
    void read_stream(const char* chunk, size_t length);
    void report_error(const QString& message);
    void completion_checks();
    QString logged_url() const;
    // HTTP status of the reply so far; 0 before its status line.
    long response_status() const;
    static QString server_error_text(long status);

    static size_t write_callback(char* data, size_t size, size_t count, void* user);
    static size_t header_callback(char* data, size_t size, size_t count, void* user);
    static int progress_callback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t);

    std::string m_header_text;
    QString m_content_type;
    QString m_digest;
    zrcurl::EasyPtr m_easy;
    zrcurl::MultiPtr m_multi;
    ZRDownloadOwner* m_owner = nullptr;
    QString m_file_name; // the owner's final path, copied at construction
    int m_running = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_error{false};
    QString m_url;
    QString m_ca_file;
    bool m_verbose = zrcurl::verbose_build();
    bool m_wrote = false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_sha{nullptr, &EVP_MD_CTX_free};
    QString m_written_sha;
    std::unique_ptr<zrcurl::Trace> m_trace;
};
