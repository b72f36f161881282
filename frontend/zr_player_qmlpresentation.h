#pragma once

// The player's main window and composition root: one QML engine with the side panel
// and the timeline, the video canvas, the player controller and the small objects the
// views call, published to QML as context properties.

#include <QList>
#include <QPair>
#include <QUrl>
#include <QWidget>

class AppInfo;
class Canvas;
class DownloadBinary;
class PreviewPopup;
class QQmlEngine;
class QQuickWidget;
class QSplitter;
class UpdateNotifier;
class ZRFolderDialogController;
class ZRPlayerInferfaceController;

class ZR_Player_qmlpresentation : public QWidget
{
    Q_OBJECT

public:
    explicit ZR_Player_qmlpresentation(QWidget* parent = nullptr);
    ~ZR_Player_qmlpresentation() override;

    ZRPlayerInferfaceController* controller() const { return m_controller; }
    Canvas* canvas() const { return m_canvas; }
    QQmlEngine* engine() const { return m_engine; }
    QQuickWidget* timeline_view() const { return m_timeline_view; }
    QQuickWidget* side_panel() const { return m_side_panel; }
    QSplitter* splitter() const { return m_splitter; }
    UpdateNotifier* update_notifier() const { return m_update_notifier; }
    DownloadBinary* updater() const { return m_updater; }

    // Where the two views come from; tests point them elsewhere before construction.
    static void set_view_sources(const QUrl& timeline, const QUrl& side_panel);

public slots:
    void onPanelStateChanged(bool isOpen);

private:
    void init_qml_engine();
    void init_objects();
    void init_views();
    QQuickWidget* create_quick_widget(const QUrl& url, const QList<QPair<QString, QObject*>>& properties);

    QQmlEngine* m_engine = nullptr;
    QQuickWidget* m_timeline_view = nullptr;
    QQuickWidget* m_side_panel = nullptr;
    QSplitter* m_splitter = nullptr;
    Canvas* m_canvas = nullptr;
    ZRPlayerInferfaceController* m_controller = nullptr;
    PreviewPopup* m_preview_popup = nullptr;
    AppInfo* m_app_info = nullptr;
    ZRFolderDialogController* m_folder_dialog_controller = nullptr;
    DownloadBinary* m_updater = nullptr;
    UpdateNotifier* m_update_notifier = nullptr;
};
