#pragma once

// Paths read from a day's side files (the hash list, the day index) are outside
// input: a hand-edited or hostile file could name "../..", an absolute path
// elsewhere or a device. Only regular files whose real path lies inside the day
// directory may be read, copied or played.

#include <QHash>
#include <QString>

class DayPathGuard
{
public:
    explicit DayPathGuard(const QString& dayDirectory);

    // False when the day directory itself does not exist.
    bool isValid() const { return !m_canonicalDay.isEmpty(); }
    QString canonicalDay() const { return m_canonicalDay; }

    // The real path of a regular file inside the day directory, or an empty
    // string for anything else (missing, outside, a directory, a device, a fifo).
    QString resolve(const QString& path) const;
    bool accepts(const QString& path) const { return !resolve(path).isEmpty(); }

private:
    QString m_canonicalDay;
    // Real paths of the directories met so far: a day's index names thousands of
    // files in a few hundred directories, and resolving each whole path again
    // costs one system call per path component.
    mutable QHash<QString, QString> m_realDirs;
};
