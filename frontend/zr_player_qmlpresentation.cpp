/*
 * Builds the player page: a canvas with the timeline under it, and the side panel beside them in a
 * splitter. Both QML views share one engine, whose root context publishes the controller, export
 * controller, popup, folder dialog, app info and update notifier. The constructor runs the steps
 * in order: resources, engine, objects, views, because the views load QML that reads those context
 * properties. The destructor disconnects signals, unloads the QML and only then deletes the
 * objects QML refers to, with the engine last.
 */
#include "zr_player_qmlpresentation.h"

#include "appinfo.h"
#include "canvas.h"
#include "downloadbinary.h"
#include "exportcontroller.h"
#include "http_singleton.h"
#include "previewpopup.h"
#include "updatenotifier.h"
#include "zrfolderdialogcontroller.h"
#include "zrlogger.h"
#include "zrplayerinferfacecontroller.h"
#include "zrstreamreadandcontrol.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

// Resources of a static library are registered by hand.
static void init_frontend_resources()
{
    Q_INIT_RESOURCE(frontend);
}

namespace {

const ZRLogger logger(QStringLiteral("Zrplayer Presentation"));
// These are mutable globals, so set_view_sources changes the sources for every page constructed
// after it.
QUrl timeline_source(QStringLiteral("qrc:/qml/Zrplayer/PlayerZrCore/TimelineView.qml"));
QUrl side_panel_source(QStringLiteral("qrc:/qml/Zrplayer/PlayerZrCore/SidePanel.qml"));

// The same strings are used to connect and to disconnect, so the two calls always name the same
// signal and slot.
const char* kFrameSignal = SIGNAL(set_display_frame(DisplayPicture));
const char* kFrameSlot = SLOT(displayPicture(DisplayPicture));
} // namespace

void ZR_Player_qmlpresentation::set_view_sources(const QUrl& timeline, const QUrl& side_panel)
{
    timeline_source = timeline;
    side_panel_source = side_panel;
}

ZR_Player_qmlpresentation::ZR_Player_qmlpresentation(QWidget* parent) : QWidget(parent)
{
    init_frontend_resources();
    setStyleSheet(QStringLiteral("background-color:black"));
    init_qml_engine();
    init_objects();
    init_views();
}

ZR_Player_qmlpresentation::~ZR_Player_qmlpresentation()
{
    logger.info(QStringLiteral("destroy"));
    // The panel can no longer call onPanelStateChanged while the page is being torn down.
    if (m_side_panel && m_side_panel->rootObject())
        disconnect(m_side_panel->rootObject(), nullptr, this, nullptr);
    // No queued frame may reach the canvas once it is gone.
    if (m_controller && m_controller->reader() && m_canvas) {
        disconnect(m_controller->reader(), kFrameSignal, m_canvas, kFrameSlot);
    }
    for (QQuickWidget** view : {&m_timeline_view, &m_side_panel}) {
        if (*view) {
            (*view)->setSource(QUrl());
            delete *view;
            *view = nullptr;
        }
    }
    delete m_canvas;
    m_canvas = nullptr;
    delete m_folder_dialog_controller;
    m_folder_dialog_controller = nullptr;
    delete m_preview_popup;
    m_preview_popup = nullptr;
    delete m_app_info;
    m_app_info = nullptr;
    delete m_controller;
    m_controller = nullptr;
    // Deleted last, after the views that ran on it are gone.
    delete m_engine;
    m_engine = nullptr;
}

void ZR_Player_qmlpresentation::init_qml_engine()
{
    m_engine = new QQmlEngine(this);
    // Lets QML imports resolve against the modules packed in the resources.
    m_engine->addImportPath(QStringLiteral("qrc:/qml/Zrplayer/"));
    // The engine's warnings are printed one per line rather than left unshown.
    connect(m_engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            qWarning().noquote() << "[QML][warning]" << warning.toString();
    });
}

void ZR_Player_qmlpresentation::init_objects()
{
    m_canvas = new Canvas(this);
    m_canvas->setStream_start(false);
    m_canvas->set_digital_zoom_enabled(true);
    m_canvas->set_player_mode();
    m_canvas->set_fullscreen_on_double_click(false);
    m_canvas->set_keep_aspect_ratio(true);

    // Created without a parent, so only this destructor deletes it.
    m_controller = new ZRPlayerInferfaceController();
    m_preview_popup = new PreviewPopup(this);
    m_app_info = new AppInfo(this);
    m_folder_dialog_controller = new ZRFolderDialogController();
    // The canvas is handed over before the reader's signals are connected to it.
    m_controller->set_canvas(m_canvas);

    // Queued although both live in this thread: each picture reaches the canvas from the
    // event loop after the engine's tick; the picture holds its pixels until then.
    connect(m_controller->reader(), kFrameSignal, m_canvas, kFrameSlot, Qt::QueuedConnection);
    // Pictures converted at the size shown are painted without a resample; queued, as the
    // canvas asks from inside a frame's hand-over.
    connect(m_canvas, &Canvas::display_box_changed, m_controller->reader(),
            &ZRStreamReadAndControl::set_display_size, Qt::QueuedConnection);

    QQmlContext* root = m_engine->rootContext();
    root->setContextProperty(QStringLiteral("videoController"), m_controller);
    // The same controller is published under two names, so QML using either name finds it.
    root->setContextProperty(QStringLiteral("videoWidget"), m_controller);
    root->setContextProperty(QStringLiteral("exportController"), m_controller->export_controller());
    root->setContextProperty(QStringLiteral("previewPopup"), m_preview_popup);
    root->setContextProperty(QStringLiteral("ZRFolderDialogController"), m_folder_dialog_controller);
    root->setContextProperty(QStringLiteral("AppInfo"), m_app_info);

    m_updater = new DownloadBinary(Http_singleton::instance()->version(), this, this);
    m_updater->set_quit_after_install(true);
    m_updater->set_allow_major_upgrade(true);

    m_update_notifier = new UpdateNotifier(m_updater, this, this);
    root->setContextProperty(QStringLiteral("updateNotifier"), m_update_notifier);

    // Only the update's label reaches QML; the check itself runs on the updater.
    connect(m_updater, &DownloadBinary::updateAvailable, this, [this] {
        if (m_update_notifier)
            m_update_notifier->set_update(m_updater->version_label());
    });
    // The first check runs 5 s after construction. It has the updater as context, so it is dropped
    // if the updater is destroyed before then.
    QTimer::singleShot(5000, Qt::CoarseTimer, m_updater,
                       [updater = m_updater] { updater->check_for_updates(); });
}

void ZR_Player_qmlpresentation::init_views()
{
    m_timeline_view =
        create_quick_widget(timeline_source, {{QStringLiteral("videoController"), m_controller}});
    // The timeline keeps a fixed 250 px height, and the canvas takes the rest of the column.
    m_timeline_view->setMinimumHeight(250);
    m_timeline_view->setMaximumHeight(250);

    m_side_panel =
        create_quick_widget(side_panel_source, {{QStringLiteral("videoController"), m_controller},
                                                {QStringLiteral("previewPopup"), m_preview_popup}});
    m_side_panel->rootContext()->setContextProperty(QStringLiteral("mainWindow"), this);
    // Connected only when the panel loaded. After a failed load, opening or closing the panel
    // never resizes the splitter.
    if (m_side_panel->rootObject())
        connect(m_side_panel->rootObject(), SIGNAL(panelStateChanged(bool)), this,
                SLOT(onPanelStateChanged(bool)));

    auto* video_column = new QWidget(this);
    auto* column_layout = new QVBoxLayout(video_column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(0);
    column_layout->addWidget(m_canvas, 1);
    column_layout->addWidget(m_timeline_view, 0);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_side_panel);
    m_splitter->addWidget(video_column);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    // With its handle disabled, the user cannot drag the splitter; only onPanelStateChanged
    // resizes it. The initial split is 350 and 900 px.
    m_splitter->handle(1)->setEnabled(false);
    m_splitter->setSizes({350, 900});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_splitter);
}

QQuickWidget*
ZR_Player_qmlpresentation::create_quick_widget(const QUrl& url,
                                               const QList<QPair<QString, QObject*>>& properties)
{
    // The shared engine gives every view the root context's objects. Properties listed here go
    // into this view's own context before loading.
    auto* view = new QQuickWidget(m_engine, this);
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    view->setClearColor(Qt::transparent);
    view->setAttribute(Qt::WA_OpaquePaintEvent, false);
    view->setAttribute(Qt::WA_TranslucentBackground, false);
    for (const auto& property : properties)
        view->rootContext()->setContextProperty(property.first, property.second);
    view->setSource(url);
    // Load errors are logged, and the view is still returned, so callers always get a widget,
    // perhaps an empty one.
    if (view->status() == QQuickWidget::Error) {
        for (const QQmlError& error : view->errors())
            qWarning().noquote() << "[QML] Error loading" << url.toString() << ":" << error.toString();
    }
    return view;
}

void ZR_Player_qmlpresentation::onPanelStateChanged(bool isOpen)
{
    if (!m_side_panel || !m_splitter)
        return;
    int total = width();
    // Before the page has a width, 1250 px is assumed. With the panel closed at that width, the
    // split is 100 and 1150.
    if (total < 1)
        total = 1250;
    const int first = isOpen ? 350 : 100;
    m_splitter->setSizes({first, total - first});
}
