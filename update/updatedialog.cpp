/*
 * Builds the update dialog as a frameless, translucent, application-modal window around its own
 * QML engine and view. The view reaches the dialog's UpdateDialogController through the
 * "updateController" context property. The dialog closes or quits when the controller asks, and it
 * refuses to close while the controller reports a running download or a completed hand-over.
 */
#include "updatedialog.h"

#include "updatedialogcontroller.h"
#include "updateresources.h"
#include "zrlogger.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWidget>
#include <QTimer>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(DownloadBinary* engine, QWidget* parent) : QDialog(parent)
{
    // Runs before setSource so that the qrc paths loaded below can be resolved.
    init_update_resources();
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(tr("Mise à jour"));
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    // A private engine parented to the dialog, so it and the import path added here are destroyed
    // with the dialog and shared with no other view.
    m_engine = new QQmlEngine(this);
    m_engine->addImportPath(QStringLiteral("qrc:/qml/Zrplayer/"));
    m_controller = new UpdateDialogController(engine, this);
    connect(m_controller, &UpdateDialogController::closeRequested, this, &UpdateDialog::reject);
    // accept() closes the dialog first; quit is queued with a zero delay so it runs on the next
    // turn of the event loop, after this slot and the controller's emit have returned.
    connect(m_controller, &UpdateDialogController::quitRequested, this, [this] {
        accept();
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    });

    m_view = new QQuickWidget(m_engine, this);
    m_view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    m_view->setClearColor(Qt::transparent);
    // Set before setSource, so the QML bindings find the controller while the root object is being
    // created.
    m_view->rootContext()->setContextProperty(QStringLiteral("updateController"), m_controller);
    m_view->setSource(QUrl(QStringLiteral("qrc:/qml/Autoupdate/qml/UpdateDialog.qml")));
    // Load errors are only logged: the dialog is still laid out and returned, with an empty view.
    if (m_view->status() == QQuickWidget::Error) {
        static const ZRLogger log(QStringLiteral("UpdateDialog QML"));
        for (const QQmlError& error : m_view->errors())
            log.error(error.toString());
    }

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);
    // The dialog takes the card's own size: a window left to size itself would be
    // held to two thirds of the screen and cut the card's lower part.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setLayout(layout);

    // Started from the constructor, so the changelog request is under way before the dialog is
    // shown; the controller ignores any later call.
    m_controller->startChangelogFetch();
}

UpdateDialog::~UpdateDialog()
{
    // The view goes first, while the controller it binds to still exists.
    m_view->setSource(QUrl());
}

// Centring after QDialog::showEvent, once the fixed-size layout has given the dialog its final
// size; with no parent the window manager's placement is kept.
void UpdateDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (QWidget* parent = parentWidget())
        move(parent->frameGeometry().center() - rect().center());
}

// Blocks Escape, decline() and any other reject while a package downloads or after it was handed
// over; in the success state the controller's own quit request ends the dialog.
void UpdateDialog::reject()
{
    const QString state = m_controller->state();
    if (state == QLatin1String("downloading") || state == QLatin1String("success"))
        return;
    QDialog::reject();
}
