#pragma once

// Carries the news of an available update from the update engine to the side
// panel's toast ("updateNotifier"), and opens the update dialog when the user
// asks for it: one dialog at a time, only while the engine holds an offer.

#include <QObject>
#include <QString>

class DownloadBinary;
class QWidget;

class UpdateNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY updateAvailableChanged)

public:
    UpdateNotifier(DownloadBinary* engine, QWidget* window, QObject* parent = nullptr);

    bool updateAvailable() const { return m_update_available; }
    QString updateLabel() const { return m_update_label; }
    bool dialog_open() const { return m_dialog_open; }

    void set_update(const QString& label);

public slots:
    void openUpdateDialog();

signals:
    void updateAvailableChanged();

private:
    // Both belong to the main window, which outlives the notice.
    DownloadBinary* m_engine = nullptr;
    QWidget* m_window = nullptr;
    bool m_update_available = false;
    QString m_update_label;
    bool m_dialog_open = false;
};
