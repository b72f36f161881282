#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Starts the external crash handler process that writes a minidump when the
// program crashes. The handler is a separate executable shipped beside the
// program; this class only launches it and tells whether it runs.
class CrashHandlerClient
{
public:
    // Returns false when the handler executable is missing or does not start.
    bool start_handler(const QString& handler, const QString& database, const QString& metrics_dir,
                       const QString& upload_url, const QMap<QString, QString>& annotations,
                       const QStringList& arguments, bool restartable, bool asynchronous_start,
                       const QStringList& attachments);
};
