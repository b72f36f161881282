/*
 * Launches the crash handler executable as a detached process, passing the dump database, metrics
 * folder, upload choice, annotations, attachments and the caller's extra arguments as command-line
 * options. Returns false when the path is not an executable file or the process fails to start.
 */
#include "crashhandlerclient.h"

#include <QFileInfo>
#include <QProcess>

bool CrashHandlerClient::start_handler(const QString& handler, const QString& database,
                                       const QString& metrics_dir, const QString& upload_url,
                                       const QMap<QString, QString>& annotations,
                                       const QStringList& arguments, bool restartable,
                                       bool asynchronous_start, const QStringList& attachments)
{
    Q_UNUSED(asynchronous_start);
    const QFileInfo info(handler);
    if (!info.isFile() || !info.isExecutable())
        return false;

    QStringList args{QStringLiteral("--database=") + database,
                     QStringLiteral("--metrics-dir=") + metrics_dir};
    // Without an address the handler is told not to upload at all.
    if (!upload_url.isEmpty())
        args << QStringLiteral("--url=") + upload_url;
    else
        args << QStringLiteral("--no-upload");
    for (auto it = annotations.cbegin(); it != annotations.cend(); ++it)
        args << QStringLiteral("--annotation=%1=%2").arg(it.key(), it.value());
    for (const QString& file : attachments)
        args << QStringLiteral("--attachment=") + file;
    if (restartable)
        args << QStringLiteral("--restartable");
    args << arguments;
    // The handler outlives a crash of ours, so it must not be our child.
    return QProcess::startDetached(handler, args);
}
