#pragma once

// One row of the transfer window. The window knows rows only through this base: it reads
// their state, starts and stops them, and listens to statusChanged(), which a row emits
// after every change of state the window must see (added, started, ended, failed,
// stopped, restarted). Rows name their kind with a type string that the window tests by
// substring: "zrplayer" for exports, "encode" for raw-data downloads, "multi" for
// multi-file downloads, anything else (empty for result rows) for single rows.

#include "ui_downloaditem_presentation.h"

#include <QNetworkReply>
#include <QWidget>

class Presentation_Interface : public QWidget, public Ui_DownloadItem_Presentation
{
    Q_OBJECT

public:
    // Rows are built without a parent; the window's view adopts them.
    explicit Presentation_Interface(QWidget* parent = nullptr);
    ~Presentation_Interface() override;

    // Prepares the row's job; rows call it themselves when they start or restart.
    virtual void init() = 0;

    // finished and started are never both true: setting one clears the other.
    virtual bool isFinished() const { return m_finished; }
    virtual void setFinished();
    virtual bool isError() const { return m_error; }
    virtual bool isStarted() const { return m_started; }
    virtual void setStarted();
    // A paused row does not count as working.
    virtual bool isPaused() const { return false; }
    // The job ended well: finished, and no retry offered.
    virtual bool downloadedSuccessfully() const;
    // The row's output or local file.
    virtual QString fileName() const = 0;
    virtual void setType(const QString& type) { m_type = type; }
    virtual QString type() const { return m_type; }

    // What the window puts in a row's place: the result row of a success or of a
    // failure, or the fresh row that runs a failure row again.
    enum class RowCopy
    {
        Success,
        Failure,
        Retry
    };
    // The row that takes this one's place, typed, in the state the kind asks for, and
    // holding what the job still needs; null when this row has nothing to carry for that
    // kind. Single rows answer null: the window builds their result rows itself.
    virtual Presentation_Interface* make_copy(RowCopy kind);

    // Writes size, speed and time left into downloadInfoLabel.
    virtual void updateInfoLabel() = 0;
    virtual QString sizeText(qint64 bytes) const = 0;

public slots:
    // The job ended: the row takes its done look, marks itself finished and reports.
    virtual void finished() = 0;
    // Starts the row's job; marks the row started first.
    virtual void start_downloading_item() = 0;
    virtual void downloadReadyRead() = 0;
    virtual void error(QNetworkReply::NetworkError code) = 0;
    virtual void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) = 0;
    virtual void metaDataChanged() = 0;
    virtual void stop() = 0;

protected slots:
    // Retry button: a row in error asks the window for a new row (tryAgainFromError);
    // otherwise it restarts its own job.
    virtual void tryAgain() = 0;
    virtual void open() = 0;
    virtual void openRep() = 0;

signals:
    void statusChanged();
    // A failed row asks to be replaced by a fresh one; carries the row's type.
    void tryAgainFromError(const QString& type);

protected:
    // Builds the form on the row and wires the buttons to open, openRep and tryAgain;
    // the Stop button is the row's to connect.
    void setup_form();
    // Shows or hides a widget and enables or disables it at once.
    static void set_shown(QWidget* widget, bool shown);
    // Hands a local file or folder to the desktop's opener.
    static void open_on_desktop(const QString& path);
    // Every row's look: the file icon, white labels and the bar's style sheet.
    void apply_row_look();
    // Nothing running: no bar and no Stop; the file and its folder to open.
    void show_result_look();
    // The row runs again: started, neither finished nor failed. Where the retry button is
    // on, it gives way to Stop and the bar; false where it was off.
    bool restart_row();

    bool m_finished = false;
    bool m_started = false;
    bool m_error = false;

private:
    QString m_type;
};
