// The crash server's answer to an upload, whatever it sent: what it says it accepted
// decides whether the dump and the log are deleted, so a reply that names nothing must
// accept nothing.

#include "dumpsender.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    for (const bool dump_given : {false, true}) {
        const DumpSender::Verdict verdict =
            DumpSender::read_reply(body, dump_given, QStringLiteral("zrplayer.log"));
        if ((verdict.dump || verdict.log) && !body.contains('{'))
            std::abort();
    }
    return 0;
}
