#pragma once

// What a raw copy of these recordings of an export folder must hold, for the raw export's
// tests and its benchmark: each recording with its seek table and audio where they exist,
// and every camera list of the folder, relative to the folder's parent, sorted.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

inline QStringList raw_copy_files(const QString& root, const QList<QFileInfo>& recordings)
{
    const QDir parent = QFileInfo(root).dir();
    QStringList out;
    for (const QFileInfo& f : recordings) {
        for (const char* suffix : {".zrvideo", ".zrseek", ".zraudio", ".zraudioseek"}) {
            const QString path =
                f.absoluteFilePath().replace(QLatin1String(".zrvideo"), QLatin1String(suffix));
            if (QFileInfo::exists(path))
                out << parent.relativeFilePath(path);
        }
    }
    QDirIterator it(root, {QStringLiteral("*.zrnfo")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << parent.relativeFilePath(it.next());
    out.sort();
    return out;
}
