// The day index "zrvideoindex.json". Differential: whatever the fast plain reader
// decides must be what Qt's full parse gives, member for member; what it cannot
// decide it hands over. Then the input (with "@DAY@" standing for the day's path)
// is the index of a small day and goes through the whole reader, which may hand out
// regular files inside the day only, whatever the index names.

#include "fuzzfiles.h"
#include "plainjsonobject.h"
#include "zrindexmanager.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const kTexts[] = {"root_directory", "last_modified"};
const char* const kArrays[] = {"zrvideo_files", "zralarm_files", "zrtag_files", "zraudio_files",
                               "zrpreview_files"};

[[noreturn]] void disagree(const char* what)
{
    std::fprintf(stderr, "plain reader and full parse disagree: %s\n", what);
    std::abort();
}

void compare_readers(const QByteArray& input)
{
    PlainJsonObject::Member members[] = {{QLatin1String(kTexts[0])},        {QLatin1String(kTexts[1])},
                                         {QLatin1String(kArrays[0]), true}, {QLatin1String(kArrays[1]), true},
                                         {QLatin1String(kArrays[2]), true}, {QLatin1String(kArrays[3]), true},
                                         {QLatin1String(kArrays[4]), true}};
    if (!PlainJsonObject(input, members, 7).read())
        return; // handed over to the full parse
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        disagree("a document the full parse refuses was read");
    const QJsonObject full = document.object();
    for (int k = 0; k < 2; ++k)
        if (members[k].text != full.value(QLatin1String(kTexts[k])).toString())
            disagree(kTexts[k]);
    for (int k = 0; k < 5; ++k) {
        QStringList items;
        for (const QJsonValue& v : full.value(QLatin1String(kArrays[k])).toArray())
            items.append(v.toString());
        if (members[2 + k].items != items)
            disagree(kArrays[k]);
    }
}

QString g_day;
QString g_real_day;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const QString day = QStringLiteral("zrcore_0000-0000-0000-0000/2024-01-01");
    fuzzfiles::write_raw(day + QStringLiteral("/100000/1_20240101_100000.zrvideo"), "video");
    fuzzfiles::write_raw(day + QStringLiteral("/100000/1_20240101_100000_preview.jpg"), "jpeg");
    fuzzfiles::write_raw(QStringLiteral("zrcore_0000-0000-0000-0000/outside.zrvideo"), "outside");
    g_day = fuzzfiles::folder() + QLatin1Char('/') + day;
    QFile::link(fuzzfiles::folder() + QStringLiteral("/zrcore_0000-0000-0000-0000/outside.zrvideo"),
                g_day + QStringLiteral("/100000/link.zrvideo"));
    QDir().mkpath(g_day + QStringLiteral("/100000/folder.zrvideo"));
    g_real_day = QFileInfo(g_day).canonicalFilePath() + QLatin1Char('/');
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray input = fuzzfiles::bytes_of(data, size);
    compare_readers(input);

    input.replace("@DAY@", g_day.toUtf8());
    ZRIndexManager manager;
    fuzzfiles::write_at(ZRIndexManager::index_file_path(QFileInfo(g_day)), input);
    manager.get_zrvideo_indexfile_lastmodified_hash(QFileInfo(g_day));
    DayFiles day;
    manager.get_value_from_indexfile(g_day, &day);
    for (int k = 0; k < DayFiles::ListCount; ++k)
        for (const QFileInfo& file : day.list(k)) {
            const QFileInfo real(file.canonicalFilePath());
            if (!real.isFile() || !real.filePath().startsWith(g_real_day)) {
                std::fprintf(stderr, "handed out a path outside the day: %s\n", qPrintable(file.filePath()));
                std::abort();
            }
        }
    return 0;
}
