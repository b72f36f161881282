#include "samplegenerator.h"

#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>

namespace zrtest {

QString generate_sample(const QString& out_dir, const QStringList& options)
{
    static QMutex mutex;
    static QHash<QString, QString> cache;

    const QString out = QDir(out_dir).absolutePath();
    const QString key = out + QChar(0) + options.join(QChar(0));
    // Held for the whole run: two threads asking for the same folder must not write it
    // at the same time.
    QMutexLocker lock(&mutex);
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd() && QFileInfo(hit.value()).isDir())
        return hit.value();

    QStringList args{source_dir() + QStringLiteral("/tools/zrsample.py"), QStringLiteral("--out"), out};
    args += options;
    // Below QtTest's five-minute watchdog, so that a stuck generator is reported by name
    // instead of ending the whole suite without a word.
    const ProcessResult result = run(QStringLiteral("python3"), args, 4 * 60 * 1000);
    if (!result.started || result.timed_out || result.exit_code != 0) {
        qWarning().noquote() << "sample generator failed:" << args.join(QLatin1Char(' '))
                             << (result.timed_out ? QStringLiteral("(timed out)") : QString())
                             << QString::fromUtf8(result.err);
        return {};
    }
    const QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString path = lines.isEmpty() ? QString() : lines.last().trimmed();
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        qWarning().noquote() << "sample generator printed no folder:" << QString::fromUtf8(result.out);
        return {};
    }
    cache.insert(key, path);
    return path;
}

QStringList seek_tables(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, {QStringLiteral("*.zrseek")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

} // namespace zrtest
