#pragma once

// Sends a crash report (the dump, the log file, the user's texts and their SHA-256
// digests) to the crash-report server as a multipart form over verified HTTPS, reads
// its JSON reply and deletes what the server accepted. A sender that was asked to
// send deletes itself once the reply is in (or the transfer failed).

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

class DumpSender : public QObject
{
    Q_OBJECT

public:
    explicit DumpSender(QObject* parent = nullptr);

    void set_comment(const QString& comment) { m_comment = comment; }
    void set_email(const QString& email) { m_email = email; }
    // How long the transfer may stand still before it is given up.
    void set_transfer_timeout(int milliseconds) { m_timeout_ms = milliseconds; }

    // Builds and posts the report; an empty path sends the log file alone. Returns at once.
    void send(const QString& dump_path);
    // The user declined: deletes the dump, its ".meta" companion and the log's contents.
    void remove_dump(const QString& dump_path);

    void restart_application();
    void start_application();

    QUrl upload_url() const { return m_upload_url; }

    // User setting: the server's address. The certificate authorities trusted for it are
    // the program's own (Http_singleton::ssl_configuration).
    static QString upload_url_setting_key() { return QStringLiteral("crash/uploadUrl"); }
    static QString default_upload_url() { return QStringLiteral("https://crashreport.zrcore.fr/traitement"); }

    // "<product type>_<kernel version>_<architecture>" of this machine.
    static QString system_text();

    // What the server's reply accepts: the dump, the log file.
    struct Verdict
    {
        bool dump = false;
        bool log = false;
    };
    static Verdict read_reply(const QByteArray& body, bool dump_given, const QString& log_file_name);

signals:
    void uploadProgress(qint64 sent, qint64 total);

private slots:
    void slot_send_request_finished();
    void slot_manager_request_finished();
    void slot_uploadprogress(qint64 sent, qint64 total);
    void slot_error(QNetworkReply::NetworkError code);

private:
    QUrl m_upload_url;
    QString m_dump_path;
    QString m_restart_path;
    QString m_email;
    QString m_comment;
    int m_timeout_ms = 120000;
    QNetworkAccessManager* m_manager = nullptr; // child, made by send()
    QNetworkReply* m_reply = nullptr;
};
