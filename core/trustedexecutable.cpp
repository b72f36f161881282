#include "trustedexecutable.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString owner_or_mode_fault(const QString& path, const struct stat& st, uid_t owner)
{
    if (st.st_uid != owner && st.st_uid != 0)
        return path + QStringLiteral(" belongs to another user (uid ") + QString::number(st.st_uid) +
               QStringLiteral(")");
    // A folder that all may write but that keeps the sticky bit, as /tmp does: there no
    // one can rename or remove what another owns, and what another put there is theirs.
    const bool shared_but_sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !shared_but_sticky)
        return path + QStringLiteral(" can be written by others (mode ") +
               QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')) +
               QStringLiteral(")");
    return QString();
}

} // namespace

QString canonical_path(const QString& path)
{
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

QString why_not_trusted(const QString& path, uid_t owner)
{
    const QString file = canonical_path(path);
    if (file.isEmpty())
        return path + QStringLiteral(" does not exist");
    struct stat st = {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return file + QStringLiteral(" is not a file");
    if (::access(QFile::encodeName(file).constData(), X_OK) != 0)
        return file + QStringLiteral(" cannot be executed");
    QString fault = owner_or_mode_fault(file, st, owner);
    // Each folder on the way, up to the root: whoever can write one can rename what it
    // holds and put a folder or file of their own in its place.
    for (QString dir = QFileInfo(file).path(); fault.isEmpty(); dir = QFileInfo(dir).path()) {
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
            return dir + QStringLiteral(" cannot be read");
        fault = owner_or_mode_fault(dir, st, owner);
        if (dir == QLatin1String("/"))
            break;
    }
    return fault;
}
