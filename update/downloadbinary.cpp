#include "downloadbinary.h"

#include "zrlog.h"

#include <QTimer>

DownloadBinary::DownloadBinary(const QString& current_version, QWidget* dialog_parent, QObject* parent)
    : QObject(parent), m_current_version(current_version), m_dialog_parent(dialog_parent)
{
}

void DownloadBinary::check_for_updates()
{
    write_log(QStringLiteral("[INFO] DownloadBinary :: check for updates :: current version ") +
              m_current_version);
    // Asynchronous like a real check, so that callers never rely on an answer
    // arriving inside the call.
    QTimer::singleShot(0, this, [this] { emit checkFinished(); });
}
