// The day's snapshot cache ".zrindex/zrindex_cache.v1.bin", read before a two-phase
// snapshot of a small day whose modification times are fixed, so that kept records
// can match. A record's path that starts with "@DAY@" stands for that day (its
// length field adjusted). Whatever the cache holds, a digest is 64 hex characters or
// none.

#include "fuzzfiles.h"
#include "zrdirectorysnapshot.h"

#include <QRegularExpression>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString g_day;
QByteArray g_placeholder;
QByteArray g_real;

QByteArray utf16_be(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xff));
    }
    return out;
}

// Puts the day's path where a string starts with the placeholder, with the string's
// length field (the four bytes before it) grown to match.
QByteArray with_day(QByteArray input)
{
    const quint32 growth = quint32(g_real.size() - g_placeholder.size());
    for (qsizetype at = input.indexOf(g_placeholder, 4); at >= 4; at = input.indexOf(g_placeholder, at + 1)) {
        const quint32 length = qFromBigEndian<quint32>(input.constData() + at - 4);
        qToBigEndian<quint32>(length + growth, input.data() + at - 4);
        input.replace(at, g_placeholder.size(), g_real);
    }
    return input;
}

void fix_time(const QString& path)
{
    const struct timespec times[2] = {{1704099600, 0}, {1704099600, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_day = fuzzfiles::folder() + QStringLiteral("/day");
    const QStringList files = {QStringLiteral("100000/1_20240101_100000.zrvideo"),
                               QStringLiteral("100100/1_20240101_100100.zrvideo")};
    for (const QString& f : files)
        fuzzfiles::write_raw(QStringLiteral("day/") + f, "x");
    QDir().mkpath(g_day + QStringLiteral("/.zrindex"));
    for (const QString& f : files)
        fix_time(g_day + QLatin1Char('/') + f);
    for (const QString& d : {QStringLiteral("/100000"), QStringLiteral("/100100"), QString()})
        fix_time(g_day + d);
    g_placeholder = utf16_be(QStringLiteral("@DAY@"));
    g_real = utf16_be(g_day);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = with_day(fuzzfiles::bytes_of(data, size));
    fuzzfiles::write_at(ZRDirectorySnapshot::cacheFilePathFor(g_day), input);
    ZRDirectorySnapshot snapshot;
    QStringList deep;
    const QString digest = snapshot.twoPhase(g_day, &deep, true);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!digest.isEmpty() && !hex.match(digest).hasMatch()) {
        std::fprintf(stderr, "digest of a cached day: %s\n", qPrintable(digest));
        std::abort();
    }
    return 0;
}
