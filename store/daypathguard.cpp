#include "daypathguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

DayPathGuard::DayPathGuard(const QString& dayDirectory)
{
    const QFileInfo info(dayDirectory);
    if (info.isDir())
        m_canonicalDay = info.canonicalFilePath();
}

QString DayPathGuard::resolve(const QString& path) const
{
    if (m_canonicalDay.isEmpty() || path.isEmpty())
        return {};
    const QString absolute = QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath();
    const int slash = int(absolute.lastIndexOf(QLatin1Char('/')));
    const QString parent = slash > 0 ? absolute.left(slash) : QStringLiteral("/");
    auto it = m_realDirs.constFind(parent);
    if (it == m_realDirs.constEnd())
        it = m_realDirs.insert(parent, QFileInfo(parent).canonicalFilePath());
    if (it->isEmpty())
        return {};
    QString real = *it + QLatin1Char('/') + absolute.mid(slash + 1);
    struct stat st;
    if (::lstat(QFile::encodeName(real).constData(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode)) {
        // A link may lead anywhere: follow it to its end.
        real = QFileInfo(real).canonicalFilePath();
        if (real.isEmpty() || ::stat(QFile::encodeName(real).constData(), &st) != 0)
            return {};
    }
    if (!S_ISREG(st.st_mode) || !real.startsWith(m_canonicalDay + QLatin1Char('/')))
        return {};
    return real;
}
