/*
 * Gives QML, through constant properties, the program's directories. Two lookups walk up the tree:
 * one skips a "bin" level, and the other looks for the nearest directory named like an export
 * folder.
 */
#include "appinfo.h"

#include "zrfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

AppInfo::AppInfo(QObject* parent) : QObject(parent) {}

QString AppInfo::appDir() const
{
    return QCoreApplication::applicationDirPath();
}

QString AppInfo::workingDir() const
{
    return QDir::currentPath();
}

QString AppInfo::parentAppDir() const
{
    return parent_of_app_dir(appDir());
}

QString AppInfo::parent_of_app_dir(const QString& dir_path)
{
    // "/opt/app/bin" and "/opt/app" both give "/opt".
    QDir dir(dir_path);
    if (dir.dirName() == QLatin1String("bin"))
        dir.cdUp();
    dir.cdUp();
    return dir.absolutePath();
}

QString AppInfo::parentZRCoreDir() const
{
    return find_zrcore_ancestor(QString());
}

QString AppInfo::find_zrcore_ancestor(const QString& start_path) const
{
    QString start = start_path;
    // A path that is not a directory, such as a file, starts the search from its parent directory.
    if (start.isEmpty())
        start = appDir();
    else if (!QFileInfo(start).isDir())
        start = QFileInfo(start).absolutePath();
    QDir dir(start);
    dir.makeAbsolute();
    for (;;) {
        if (ZRFile::export_folder_pattern().match(dir.dirName()).hasMatch())
            return dir.absolutePath();
        // cdUp fails at the root, so the search stops there and returns an empty string when no
        // name matched.
        if (!dir.cdUp())
            return QString();
    }
}
