#pragma once

// The dialog in which the user accepts or declines an update: frameless,
// translucent and application-modal, with a QML view of its own bound to an
// UpdateDialogController. It stays open while a download runs and after the
// hand-over succeeded, then quits the application.

#include <QDialog>

class DownloadBinary;
class QQmlEngine;
class QQuickWidget;
class UpdateDialogController;

class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateDialog(DownloadBinary* engine, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    UpdateDialogController* controller() const { return m_controller; }
    QQuickWidget* view() const { return m_view; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QQmlEngine* m_engine = nullptr;
    QQuickWidget* m_view = nullptr;
    UpdateDialogController* m_controller = nullptr;
};
