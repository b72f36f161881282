/*
 * Keeps the update notice that set_update raises for the side panel's toast, and opens one
 * self-deleting update dialog at a time. m_dialog_open is set before the dialog shows and cleared
 * by its finished signal, so requests made while it is open do nothing.
 */
#include "updatenotifier.h"

#include "downloadbinary.h"
#include "updatedialog.h"
#include "updateresources.h"

UpdateNotifier::UpdateNotifier(DownloadBinary* engine, QWidget* window, QObject* parent)
    : QObject(parent), m_engine(engine), m_window(window)
{
    // The side panel's toast shows the update pictures.
    init_update_resources();
}

void UpdateNotifier::set_update(const QString& label)
{
    m_update_available = true;
    m_update_label = label;
    emit updateAvailableChanged();
}

void UpdateNotifier::openUpdateDialog()
{
    if (!m_engine || m_dialog_open || !m_engine->has_update())
        return;
    m_dialog_open = true;
    m_engine->set_parent_widget(m_window);
    auto* dialog = new UpdateDialog(m_engine, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this] { m_dialog_open = false; });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
