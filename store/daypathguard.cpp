#include "daypathguard.h"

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
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(m_canonicalDay + QLatin1Char('/')))
        return {};
    struct stat st;
    if (::stat(QFile::encodeName(real).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return real;
}
