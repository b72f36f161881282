// A day's hash list "hash.json". The input is the list's plain text, enciphered into
// a small day of two files and checked against it as the integrity check does (on
// the calling thread), with a file of the same content just outside the day. The
// list's own reader must also read the text exactly as a JSON document of it does.

#include "fuzzfiles.h"
#include "hashlist.h"
#include "integritycheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class Check : public IntegrityCheck
{
public:
    using IntegrityCheck::IntegrityCheck;
    void run_here() { run(); }
};

QString g_day;

bool same(const HashList& a, const HashList& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].object != b[i].object || a[i].file != b[i].file || a[i].absolute != b[i].absolute ||
            a[i].path != b[i].path || a[i].sha != b[i].sha)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_day = fuzzfiles::folder() + QStringLiteral("/export/2024-01-01");
    fuzzfiles::write_raw(QStringLiteral("export/2024-01-01/100000/1_20240101_100000.zrvideo"), "video");
    fuzzfiles::write_raw(QStringLiteral("export/2024-01-01/100000/1_20240101_100000.zrseek"), "seek");
    fuzzfiles::write_raw(QStringLiteral("export/1_20240101_100000.zrvideo"), "video");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    HashList read, asDocument;
    const bool accepted = read.parse(text);
    if (accepted != asDocument.parseAsDocument(text) || !same(read, asDocument))
        __builtin_trap();
    fuzzfiles::write_enciphered(QStringLiteral("export/2024-01-01/hash.json"),
                                fuzzfiles::bytes_of(data, size));
    Check(g_day).run_here();
    return 0;
}
