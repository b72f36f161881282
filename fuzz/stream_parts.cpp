// A recorder's stream reply as it arrives from the network: the first byte chooses
// how the rest is cut into chunks, the rest goes through the multipart cutter, and
// every part's header values through the readers that give them meaning.

#include "zrstreamcutter.h"
#include "zrstreamprotocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Parts : ZRStreamCutter::Listener
{
    explicit Parts(ZRStreamCutter& c) : cutter(c) {}
    bool part(const uint8_t*, int size) override
    {
        using S = ZRStreamCutter;
        QString stamp = cutter.slot(S::Timestamp);
        const QString converted = zrstream::timestamp_from_datetime(cutter.slot(S::Datetime));
        if (!converted.isEmpty())
            stamp = converted;
        zrstream::frame_time(stamp);
        zrstream::has_frame_rate(cutter.slot(S::Fps));
        zrstream::codec_from_content_type(cutter.slot(S::ContentType));
        zrstream::is_pause_part(size - 1, cutter.slot(S::Framesize), cutter.slot(S::Frametag));
        zrstream::shown_tag(cutter.slot(S::Frametag));
        cutter.clear_slot(S::Frametag);
        return true;
    }
    ZRStreamCutter& cutter;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = size_t(data[0]) + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    zrstream::is_server_text_reply(std::string(bytes, std::min<size_t>(length, 512)));

    ZRStreamCutter cutter;
    Parts parts(cutter);
    for (size_t at = 0; at < length;) {
        const size_t n = std::min(chunk, length - at);
        if (cutter.feed(bytes + at, n, parts) != ZRStreamCutter::Result::Ok)
            break;
        at += n;
    }
    return 0;
}
