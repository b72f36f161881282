// A day's hash list "hash.json". The input is the list's plain text, enciphered into
// a small day of two files and checked against it as the integrity check does (on
// the calling thread), with a file of the same content just outside the day.

#include "fuzzfiles.h"
#include "integritycheck.h"

#include <cstddef>
#include <cstdint>

namespace {

class Check : public IntegrityCheck
{
public:
    using IntegrityCheck::IntegrityCheck;
    void run_here() { run(); }
};

QString g_day;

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
    fuzzfiles::write_enciphered(QStringLiteral("export/2024-01-01/hash.json"), fuzzfiles::bytes_of(data, size));
    Check(g_day).run_here();
    return 0;
}
