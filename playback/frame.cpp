/*
 * Manages a frame record's three owned resources: a reusable AVFrame holding a reference to a
 * decoded picture, a new[] copy of an undecoded payload, and a malloc'd timestamp text. Setting a
 * picture clears the payload and setting a payload unreferences the picture, so a record carries
 * only one of them. Alongside the picture it records three sizes: the packed pixel size, the
 * padded plane bytes and the total allocated buffer bytes.
 */
#include "frame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <cstring>

Frame::Frame() = default;

Frame::~Frame()
{
    // The text was allocated with malloc, so it is released with free.
    std::free(m_timestamp_text);
    free_raw_data();
    av_frame_free(&m_picture); // unrefs first
}

void Frame::free_raw_data()
{
    delete[] m_raw_data;
    m_raw_data = nullptr;
    m_raw_size = 0;
}

void Frame::set_from_avframe(const AVFrame* picture)
{
    if (!picture)
        return;
    // A picture replaces any payload kept before.
    free_raw_data();
    if (!m_picture) {
        m_picture = av_frame_alloc();
        if (!m_picture)
            return;
    }
    // av_frame_ref needs a clean destination; the AVFrame shell is reused rather than reallocated.
    av_frame_unref(m_picture);
    if (av_frame_ref(m_picture, picture) < 0) {
        // On failure the description is cleared, so width, height and format do not describe a
        // picture that is absent.
        reset();
        return;
    }
    m_pix_fmt = picture->format;
    m_width = picture->width;
    m_height = picture->height;
    for (int i = 0; i < 3; ++i)
        m_linesize[i] = picture->linesize[i];

    // The size with alignment 1, without line padding; a negative error code becomes 0.
    const int packed = av_image_get_buffer_size(static_cast<AVPixelFormat>(picture->format), picture->width,
                                                picture->height, 1);
    m_buffer_size = packed < 0 ? 0 : packed;
    m_real_bytes = plane_bytes(picture);

    qint64 allocated = 0;
    for (AVBufferRef* buf : picture->buf)
        if (buf)
            allocated += static_cast<qint64>(buf->size);
    for (int i = 0; i < picture->nb_extended_buf; ++i)
        if (picture->extended_buf[i])
            allocated += static_cast<qint64>(picture->extended_buf[i]->size);
    m_alloc_bytes = allocated;
}

qint64 Frame::plane_bytes(const AVFrame* picture)
{
    if (!picture || picture->width <= 0 || picture->height <= 0 || picture->format < 0)
        return 0;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    if (!desc)
        return 0;
    // Marks the planes that hold any component, so unused data pointers are not counted.
    bool used[8] = {};
    for (int c = 0; c < desc->nb_components && c < 4; ++c)
        if (desc->comp[c].plane < 8)
            used[desc->comp[c].plane] = true;
    qint64 total = 0;
    for (int p = 0; p < 8; ++p) {
        if (!used[p] || !picture->data[p] || picture->linesize[p] == 0)
            continue;
        qint64 rows = picture->height;
        const int shift = desc->log2_chroma_h;
        // Chroma rows round up: a height of 1081 with a shift of 1 gives (1081 + 1) >> 1 = 541
        // rows.
        if (p != 0 && shift != 0)
            rows = (static_cast<qint64>(picture->height) + (1 << shift) - 1) >> shift;
        // A negative linesize marks a bottom-up plane; its magnitude is still the bytes per row.
        total += static_cast<qint64>(std::abs(picture->linesize[p])) * rows;
    }
    return total;
}

void Frame::set_raw_data(const uint8_t* data, int size)
{
    // Only the picture is dropped; texts, numbers and the codec size stay as they were.
    reset();
    free_raw_data();
    if (!data || size <= 0)
        return;
    // An allocation failure leaves the record without a payload instead of throwing.
    uint8_t* copy = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (!copy)
        return;
    std::memcpy(copy, data, static_cast<size_t>(size));
    m_raw_data = copy;
    m_raw_size = size;
}

void Frame::reset()
{
    if (m_picture)
        av_frame_unref(m_picture);
    m_pix_fmt = -1;
    m_width = -1;
    m_height = -1;
    m_buffer_size = 0;
    m_real_bytes = 0;
    m_alloc_bytes = 0;
    m_linesize[0] = m_linesize[1] = m_linesize[2] = 0;
}

void Frame::set_timestamp_text(const char* text)
{
    std::free(m_timestamp_text);
    m_timestamp_text = nullptr;
    if (!text)
        return;
    // The copy is capped at kMaxTimestampChars, so unterminated or overlong input stays bounded;
    // the copy is always terminated.
    const size_t length = strnlen(text, kMaxTimestampChars);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    m_timestamp_text = copy;
}

QString Frame::debug_string() const
{
    if (!m_picture)
        return QStringLiteral("[Frame] <null avframe>");
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(m_picture->format));
    const QString format = desc ? QString::fromLatin1(desc->name) : QStringLiteral("unknown");
    return QStringLiteral("[Frame] %1x%2 fmt=%3 | ls[Y:%4 U:%5 V:%6] | bytes[pixel=%7 real=%8 alloc=%9]")
        .arg(m_picture->width)
        .arg(m_picture->height)
        .arg(format)
        .arg(m_linesize[0])
        .arg(m_linesize[1])
        .arg(m_linesize[2])
        .arg(m_buffer_size)
        .arg(m_real_bytes)
        .arg(m_alloc_bytes);
}
