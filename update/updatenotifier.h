#pragma once

// The update notice that the side panel shows: hidden until the update engine
// reports an offer, then shown for the rest of the run.

#include <QObject>
#include <QPointer>
#include <QString>

class DownloadBinary;
class QWidget;

class UpdateNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY updateAvailableChanged)

public:
    UpdateNotifier(DownloadBinary* updater, QWidget* main_window, QObject* parent = nullptr);

    bool updateAvailable() const { return m_update_available; }
    QString updateLabel() const { return m_update_label; }

    void set_update(const QString& label);

public slots:
    // Nothing to open while the engine offers no package.
    void openUpdateDialog();

signals:
    void updateAvailableChanged();

private:
    QPointer<DownloadBinary> m_updater;
    QWidget* m_main_window = nullptr;
    bool m_update_available = false;
    QString m_update_label;
};
