/*
 * Finds crash dumps in the per-user crash database at start-up, skipping any still under a "new"
 * folder, and either deletes them all or keeps only the newest and offers it in a report dialog.
 * check_crash_reports drives this; remove_meta_twin deletes each dump's ".meta" alongside it, and
 * open_report_dialog hands the kept dump to the dialog.
 */
#include "crashfilechecker.h"

#include "http_singleton.h"
#include "reporterwidget.h"
#include "zrlogger.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {
const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("Crash File checker"));
    return log;
}
} // namespace

QString crash_database_path()
{
    // With an app name of "x" this gives the home folder followed by "/.x/crash_reports".
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->app_name() +
           QStringLiteral("/crash_reports");
}

void remove_meta_twin(const QString& dump_path)
{
    if (!dump_path.endsWith(QStringLiteral(".dmp"), Qt::CaseInsensitive))
        return;
    // chopped(4) drops the four-character extension in whatever case it has: "a/b.DMP" becomes
    // "a/b.meta".
    QFile::remove(dump_path.chopped(4) + QStringLiteral(".meta"));
}

void open_report_dialog(const QString& dump_file_name, const QString& dump_path)
{
    // Lives until the process ends; it only hides when answered.
    auto* dialog = new ReporterWidget(dump_file_name, dump_path, nullptr);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog->show();
}

void check_crash_reports()
{
    const QString directory = crash_database_path();
    logger().info(QStringLiteral("directory + ") + directory);

    // Dumps under a "new" folder of the database are still being written by a crashing
    // process. Only the part below the database counts: a home under some folder named
    // "new" must not hide every dump.
    const QDir database(directory);
    QList<QFileInfo> dumps;
    QDirIterator it(directory, {QStringLiteral("*.dmp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // The leading slash lets a "new" folder directly under the database match too: "new/u.dmp"
        // becomes "/new/u.dmp", which contains "/new/".
        const QString relative = QLatin1Char('/') + database.relativeFilePath(info.absoluteFilePath());
        if (!relative.contains(QStringLiteral("/new/")))
            dumps << info;
    }
    if (dumps.isEmpty())
        return;

    if (Http_singleton::instance()->auto_delete_crash_reports()) {
        for (const QFileInfo& dump : dumps) {
            remove_meta_twin(dump.absoluteFilePath());
            QFile::remove(dump.absoluteFilePath());
        }
        return;
    }

    // The comparison is strict, so among dumps with equal times the first one found stays the
    // newest.
    QFileInfo newest = dumps.first();
    for (const QFileInfo& dump : dumps) {
        if (dump.lastModified() > newest.lastModified())
            newest = dump;
    }
    // The newest dump may have gone since the listing; then nothing is deleted and no dialog
    // opens.
    if (!QFileInfo::exists(newest.absoluteFilePath()))
        return;
    for (const QFileInfo& dump : dumps) {
        if (dump.absoluteFilePath() == newest.absoluteFilePath())
            continue;
        remove_meta_twin(dump.absoluteFilePath());
        QFile::remove(dump.absoluteFilePath());
    }
    open_report_dialog(newest.fileName(), newest.absoluteFilePath());
}
