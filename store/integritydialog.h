#pragma once

// Shows the progress and the outcome of one day's integrity check and lets the
// user stop it. Presentation only: each slot takes one signal of the check.

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class IntegrityDialog : public QDialog
{
    Q_OBJECT

public:
    IntegrityDialog(const QString& exportFolderPath, const QString& dayName, QWidget* parent = nullptr);

    // Read access for the owner and for tests.
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* actionButton() const { return m_button; }
    QLabel* statusLabel() const { return m_status; }
    QStringList messages() const;
    QString messageStyle(int index) const;
    bool usesDarkSheet() const { return m_dark; }

signals:
    void user_stopped();

public slots:
    void is_hash_file_found(bool found);
    void get_file_count(int count);
    void is_file_count_check(bool ok);
    void start_check();
    void end_check(bool ok);
    void begin_check_file(const QString& file);
    void end_check_file(const QString& file, bool ok);
    void handle_close_or_stop();

private:
    void add_message(const QString& text, const QString& style = QString());

    QProgressBar* m_progress = nullptr;
    QPushButton* m_button = nullptr;
    QVBoxLayout* m_messages = nullptr;
    QLabel* m_status = nullptr;
    QString m_exportFolderPath;
    QString m_dayName;
    int m_total = 0;
    int m_done = 0;
    bool m_userStopped = false;
    bool m_dark = false;
};
