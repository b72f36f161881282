// A live-audio reply's header as libcurl hands it over, one line at a time: the input
// is cut at every line feed and each line goes to the header parser. Once it says the
// header is found, the values it found must stand in the lines it saw.

#include "http_header_parser.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    Http_header_parser parser;
    QString seen;
    for (const QByteArray& line : input.split('\n')) {
        if (parser.header_found())
            break;
        const QString text = QString::fromLatin1(line + '\n');
        seen += text.toLower();
        parser.parse(text);
    }
    if (parser.header_found() &&
        (parser.content_type().isEmpty() || parser.date().isEmpty() || !seen.contains(QLatin1String("200"))))
        std::abort();
    return 0;
}
