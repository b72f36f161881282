#pragma once

// Writers of side-file fixtures for the store tests: enciphered JSON files and lines
// of the old scrambled text form, built from the format rules, not from the readers.

#include "encrypt.h"
#include "storefixtures.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace sidefile {

inline bool write_enciphered(const QString& path, const QByteArray& plain)
{
    return Encrypt().encrypt_to_file(plain, QFile::encodeName(path).constData()) == 1;
}

// Base64, reversed, then each standard letter replaced by the letter at the same
// position of the scramble alphabet; "+", "/" and "=" stay as they are.
inline QString scramble(const QString& text, const QString& alphabet = Encrypt::default_scramble_alphabet())
{
    static const QString standard =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString b64 = QString::fromLatin1(text.toUtf8().toBase64());
    std::reverse(b64.begin(), b64.end());
    QString out;
    for (const QChar c : b64) {
        const int i = standard.indexOf(c);
        out.append(i >= 0 ? alphabet.at(i) : c);
    }
    return out;
}

inline bool write_lines(const QString& path, const QStringList& lines, const char* eol = "\n")
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QString& line : lines)
        f.write(line.toUtf8() + eol);
    return true;
}

// Collects the program's log lines (level forced to 1 by the suite).
class Log
{
public:
    static void install() { qInstallMessageHandler(&zrtest::CapturedLog::handler); }
    static QStringList take()
    {
        QMutexLocker lock(&zrtest::CapturedLog::mutex());
        QStringList out;
        out.swap(zrtest::CapturedLog::lines());
        return out;
    }
    static bool any_contains(const QStringList& lines, const QString& text)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }
};

} // namespace sidefile
