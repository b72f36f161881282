#pragma once

// Where the program runs, for the side panel: it opens by itself the export folder
// that the program was started from.

#include <QObject>
#include <QString>

class AppInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appDir READ appDir CONSTANT)
    Q_PROPERTY(QString workingDir READ workingDir CONSTANT)
    Q_PROPERTY(QString parentAppDir READ parentAppDir CONSTANT)
    Q_PROPERTY(QString parentZRCoreDir READ parentZRCoreDir CONSTANT)

public:
    explicit AppInfo(QObject* parent = nullptr);

    QString appDir() const;
    QString workingDir() const;
    QString parentAppDir() const;
    QString parentZRCoreDir() const;

    // The nearest directory, going up from start_path (itself included when it is a
    // directory; the executable's directory when empty), named like an export folder.
    QString find_zrcore_ancestor(const QString& start_path) const;
    // The directory above dir, one more level up when dir is named "bin".
    static QString parent_of_app_dir(const QString& dir);
};
