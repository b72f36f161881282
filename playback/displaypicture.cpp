/*
 * Builds display pictures that share one Held record through a shared_ptr. The record owns a
 * buffer reference and, when the picture was resized, a clone of the source. Every factory starts
 * from a sized, pixel-less picture and adds pixels only once a reference is secured, so data is
 * never set without a buffer that keeps it alive.
 */
#include "displaypicture.h"

#include "ffmpegptr.h"

#include <cstring>

// Shared, immutable ownership: the last DisplayPicture copy destroyed frees both references.
struct DisplayPicture::Held
{
    ff::BufferPtr buffer;
    ff::FramePtr source;
};

DisplayPicture DisplayPicture::of_frame(const AVFrame* converted, const AVFrame* source)
{
    if (!converted)
        return DisplayPicture();
    // Example: a 1920x1080 source converted to 960x540 is kept; a 960x540 source converted at the
    // same size is not, since the picture itself is already at its own size.
    const bool resized = source && (source->width != converted->width || source->height != converted->height);
    return held_in(converted->data[0], converted->linesize[0], converted->width, converted->height,
                   converted->buf[0], resized ? source : nullptr);
}

DisplayPicture DisplayPicture::of_buffer(const uint8_t* data, int linesize, int width, int height,
                                         const AVBufferRef* buffer)
{
    return held_in(data, linesize, width, height, buffer, nullptr);
}

DisplayPicture DisplayPicture::held_in(const uint8_t* data, int linesize, int width, int height,
                                       const AVBufferRef* buffer, const AVFrame* source)
{
    // Starting from the size alone means every failed path still reports width and height.
    DisplayPicture picture = of_size(width, height);
    if (!data || !buffer)
        return picture;
    auto held = std::make_shared<Held>();
    held->buffer.reset(av_buffer_ref(buffer));
    // No reference to be had: the pixels cannot be kept, so none are claimed.
    if (!held->buffer)
        return picture;
    // Without its source the picture is shown alike, only not at its own size.
    if (source)
        held->source.reset(av_frame_clone(source));
    picture.m_held = std::move(held);
    picture.m_data = data;
    picture.m_linesize = linesize;
    return picture;
}

DisplayPicture DisplayPicture::copy_of(const uint8_t* data, int linesize, int width, int height)
{
    // The width times 4 is computed in 64 bits so that large widths cannot overflow before the
    // comparison with the row stride.
    if (!data || width <= 0 || height <= 0 || qint64(linesize) < qint64(width) * 4)
        return of_size(width, height);
    const size_t row_bytes = size_t(width) * 4;
    // The copy is tightly packed, one row of width * 4 bytes after another, so its stride is
    // row_bytes.
    ff::BufferPtr copy(av_buffer_alloc(row_bytes * size_t(height)));
    if (!copy)
        return of_size(width, height);
    for (int row = 0; row < height; ++row)
        memcpy(copy->data + row * row_bytes, data + qsizetype(row) * linesize, row_bytes);
    // of_buffer takes its own reference; `copy` releases the original at return, leaving the
    // picture as the sole owner.
    return of_buffer(copy->data, int(row_bytes), width, height, copy.get());
}

DisplayPicture DisplayPicture::of_size(int width, int height)
{
    DisplayPicture picture;
    picture.m_width = width;
    picture.m_height = height;
    return picture;
}

const AVBufferRef* DisplayPicture::buffer() const
{
    return m_held ? m_held->buffer.get() : nullptr;
}

const AVFrame* DisplayPicture::source() const
{
    return m_held ? m_held->source.get() : nullptr;
}

void DisplayPicture::register_type()
{
    // The function-local static runs the registration only once, however many producers call this.
    static const int type = qRegisterMetaType<DisplayPicture>("DisplayPicture");
    Q_UNUSED(type);
}
