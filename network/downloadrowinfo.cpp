/*
 * Builds the record of a local file. The name and absolute path are always set. When the path
 * holds a dated "zrcore_" folder, its day, time and recording folder are read from it; otherwise
 * only the recording folder is read, when the path names one.
 */
#include "downloadrowinfo.h"

#include <QFileInfo>
#include <QRegularExpression>

DownloadRowInfo DownloadRowInfo::from_local_path(const QString& path)
{
    const QFileInfo info(path);
    DownloadRowInfo row;
    row.file_name = info.fileName();
    row.local_path = info.absoluteFilePath();

    static const QRegularExpression dated(
        QStringLiteral(R"(zrcore_[a-zA-Z0-9\-]+(?:[\\/]\d+)?[\\/](\d{4}-\d{2}-\d{2})[\\/](\d{6}))"));
    static const QRegularExpression folder(QStringLiteral(R"((.*[\\/])?(zrcore_[a-zA-Z0-9\-]+))"));
    const QRegularExpressionMatch match = dated.match(row.local_path);
    if (match.hasMatch()) {
        row.day = match.captured(1);
        row.time = match.captured(2);
        // The root is the path up to the day folder, with its trailing separators cut, so an
        // optional numbered subfolder stays in it: "/data/zrcore_a1/3/<day>/<time>/f" gives
        // "/data/zrcore_a1/3".
        QString root = row.local_path.left(match.capturedStart(1));
        while (root.endsWith(QLatin1Char('/')) || root.endsWith(QLatin1Char('\\')))
            root.chop(1);
        row.root_folder = root;
        return row;
    }
    const QRegularExpressionMatch named = folder.match(row.local_path);
    if (named.hasMatch())
        row.root_folder = named.captured(1) + named.captured(2);
    return row;
}
