#pragma once

// Owning types for FFmpeg objects: each frees itself with the library's own free
// function, so every early return releases what was allocated before it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>

#include <memory>

namespace ff {

struct FrameFree
{
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFree
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecContextFree
{
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct SwsFree
{
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct SwrFree
{
    void operator()(SwrContext* p) const { swr_free(&p); }
};
struct DictFree
{
    void operator()(AVDictionary* p) const { av_dict_free(&p); }
};
// An input context opened with avformat_open_input.
struct InputFormatClose
{
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
// An output (muxing) context: the caller closes its AVIOContext before this frees it.
struct OutputFormatFree
{
    void operator()(AVFormatContext* p) const { avformat_free_context(p); }
};
struct BufferUnref
{
    void operator()(AVBufferRef* p) const { av_buffer_unref(&p); }
};
// A pool is only marked for freeing: buffers still held elsewhere keep it alive.
struct BufferPoolUninit
{
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
// A custom I/O context and its buffer, which a format context with AVFMT_FLAG_CUSTOM_IO
// leaves to its owner: free it after the format context that reads through it.
struct IoContextFree
{
    void operator()(AVIOContext* p) const
    {
        av_freep(&p->buffer);
        avio_context_free(&p);
    }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatClose>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolUninit>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;

// AVDictionary** is what the library's setters take; this keeps the pointer
// owned while still handing out its address.
class Dict
{
public:
    Dict() = default;
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;
    ~Dict() { av_dict_free(&m_dict); }
    AVDictionary** out() { return &m_dict; }
    AVDictionary* get() const { return m_dict; }
    int set(const char* key, const char* value) { return av_dict_set(&m_dict, key, value, 0); }

private:
    AVDictionary* m_dict = nullptr;
};

inline FramePtr make_frame()
{
    return FramePtr(av_frame_alloc());
}
inline PacketPtr make_packet()
{
    return PacketPtr(av_packet_alloc());
}

// The library's text for an error code, for log lines.
inline QString error_text(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

} // namespace ff
