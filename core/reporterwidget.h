#pragma once

// The dialog in which the user sends or discards a crash report. Built with a dump
// path it offers that dump (crash mode); built without one it sends the log file
// alone (send-logs mode). Message boxes go through ZRUserPrompt.

#include <QDialog>
#include <QPointer>
#include <QString>

class DetailDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

class ReporterWidget : public QDialog
{
    Q_OBJECT

public:
    ReporterWidget() : ReporterWidget(QString(), QString()) {}
    ReporterWidget(const QString& dump_file_name, const QString& dump_path, QWidget* parent = nullptr);

    QString dump_path() const { return m_dump_path; }

signals:
    void restartCrashedApplication();
    void sendDump();
    void restartCrashedApplicationAndSendDump();
    void emailAdressChanged(const QString& email);
    void commentChanged(const QString& comment);

public slots:
    void send_report();
    void decline_report();
    void show_details();

protected:
    void changeEvent(QEvent* event) override;

private:
    void build_form();
    void set_form_texts();
    void set_mode_texts();
    QString crash_date() const;
    void warn(const QString& title, const QString& text);

    QLabel* m_title_label = nullptr;
    QLabel* m_subtitle_label = nullptr;
    QLabel* m_crashdate_label = nullptr;
    QLabel* m_email_label = nullptr;
    QLineEdit* m_email_edit = nullptr;
    QLabel* m_description_label = nullptr;
    QLabel* m_description_hint_label = nullptr;
    QTextEdit* m_comment_edit = nullptr;
    QLabel* m_required_hint_label = nullptr;
    QPushButton* m_detail_button = nullptr;
    QPushButton* m_quit_button = nullptr;
    QPushButton* m_send_button = nullptr;

    QPointer<DetailDialog> m_details;
    bool m_description_edited = false;
    QString m_dump_file_name;
    QString m_dump_path; // empty: send-logs mode
};
