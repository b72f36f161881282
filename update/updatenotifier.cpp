#include "updatenotifier.h"

#include "downloadbinary.h"

UpdateNotifier::UpdateNotifier(DownloadBinary* updater, QWidget* main_window, QObject* parent)
    : QObject(parent), m_updater(updater), m_main_window(main_window)
{
}

void UpdateNotifier::set_update(const QString& label)
{
    m_update_available = true;
    m_update_label = label;
    emit updateAvailableChanged();
}

void UpdateNotifier::openUpdateDialog() {}
