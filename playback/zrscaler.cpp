/*
 * Implements the scaler: setup sizes the output with fit, builds one or two swscale contexts and a
 * buffer pool for the output frame, then marks the scaler ready; scale and scale_planes convert
 * one picture into that reused frame and redo setup when the source geometry changes. Every public
 * entry point takes m_mutex, and the helpers run with it held; setup_for_source drops it around
 * setup because the mutex is not recursive. Colour range and matrix are applied lazily and cached
 * in the m_applied_* fields, so a picture like the last skips the libswscale call. release_locked
 * resets all of it, the cache included.
 */
#include "zrscaler.h"

#include "zrlogger.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

// Maps FFmpeg's colour-space tag to libswscale's coefficient table id; unspecified and unlisted
// matrices fall back to SWS_CS_DEFAULT, which is also what scale_planes always uses.
int sws_colour_space_of(int av_colour_space)
{
    switch (av_colour_space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_DEFAULT;
    }
}

} // namespace

ZRScaler::ZRScaler(QObject* parent) : QObject(parent) {}

ZRLogger ZRScaler::named_log() const
{
    return ZRLogger(QStringLiteral("ZRScaler [%1]").arg(m_name));
}

// Clearing m_alive before release lets set_video_quality see the scaler as gone and return without
// taking m_mutex.
ZRScaler::~ZRScaler()
{
    m_alive = false;
    release();
}

// The J variants are FFmpeg's full-range YUV formats; any other format counts as limited range
// unless a picture's own color_range tag says otherwise in scale.
bool ZRScaler::is_full_range_format(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P;
}

// True only for 8-bit planar formats with at least three components that are neither RGB nor
// hardware surfaces, such as yuv420p; an unknown format has no descriptor and gives false. It
// gates the two-step path in setup.
bool ZRScaler::is_planar_yuv(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return d && (d->flags & AV_PIX_FMT_FLAG_PLANAR) &&
           !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL)) && d->nb_components >= 3 &&
           d->comp[0].depth == 8;
}

// Packed RGB such as rgb24 or rgba: the RGB flag set and the planar flag clear, so planar gbrp
// gives false.
bool ZRScaler::is_packed_rgb(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return d && (d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PLANAR);
}

// Example with keep_aspect: source 1920x1080 into box 1280x1024; the source ratio 1.78 beats the
// box ratio 1.25, so factor = 1280/1920 = 0.667 and the result is 1280x720. Into 3840x2160 the
// factor 2 is clamped to 1, giving 1920x1080. Without keep_aspect the box is used as is and the
// picture may be stretched.
void ZRScaler::fit(int src_width, int src_height, int box_width, int box_height, bool keep_aspect,
                   int* out_width, int* out_height)
{
    int width = box_width >= 1 ? box_width : src_width;
    int height = box_height >= 1 ? box_height : src_height;
    if (keep_aspect && width > 0 && height > 0 && src_width > 0 && src_height > 0) {
        const double src_ratio = static_cast<double>(src_width) / src_height;
        const double box_ratio = static_cast<double>(width) / height;
        double factor = src_ratio > box_ratio ? static_cast<double>(width) / src_width
                                              : static_cast<double>(height) / src_height;
        factor = std::min(factor, 1.0);
        // The product is truncated; the floor of 1 keeps a very thin source from getting a zero
        // side.
        width = std::max(1, static_cast<int>(factor * src_width));
        height = std::max(1, static_cast<int>(factor * src_height));
    }
    *out_width = width;
    *out_height = height;
}

void ZRScaler::setup(int src_width, int src_height, int box_width, int box_height, bool keep_aspect,
                     int src_format, int out_format)
{
    QMutexLocker lock(&m_mutex);
    // Stored before the size check, so setup_for_source can later rebuild with this box and aspect
    // even when this call fails.
    m_box_width = box_width;
    m_box_height = box_height;
    m_keep_aspect = keep_aspect;
    // An invalid size keeps the existing contexts and output but clears m_ready, so scale returns
    // null until a valid setup; the reuse check below can then turn them back on without
    // rebuilding.
    if (src_width < 1 || src_height < 1) {
        named_log().warn(QStringLiteral("setup_scaler invalid src size"));
        m_ready = false;
        return;
    }
    int out_width = 0;
    int out_height = 0;
    fit(src_width, src_height, box_width, box_height, keep_aspect, &out_width, &out_height);

    if (m_context && m_output && src_width == m_src_width && src_height == m_src_height &&
        out_width == m_out_width && out_height == m_out_height && src_format == m_src_format &&
        out_format == m_out_format) {
        // What is kept fits this setup, even after an invalid one cleared ready.
        m_ready = true;
        return;
    }

    // Everything is released before rebuilding, and each failure below calls release_locked again,
    // so a failed setup leaves no context, zero sizes and m_ready false.
    release_locked();
    m_src_width = src_width;
    m_src_height = src_height;
    m_out_width = out_width;
    m_out_height = out_height;
    m_src_format = src_format;
    m_out_format = out_format;

    // libswscale resizes planar YUV with vector code but writes packed RGB at a new size
    // with plain C, about five times slower at 1080p: the picture is resized in YUV first,
    // then converted at its new size.
    const bool resize_first = (out_width != src_width || out_height != src_height) &&
                              is_planar_yuv(src_format) && is_packed_rgb(out_format);
    // In the two-step case the second context starts from the already resized picture, e.g.
    // 1920x1080 yuv420p to 1280x720 rgb24: m_resize makes 1280x720 yuv420p in m_resized, then
    // m_context converts that to rgb24 at 1280x720. Otherwise one context resizes and converts at
    // once.
    const int convert_width = resize_first ? out_width : src_width;
    const int convert_height = resize_first ? out_height : src_height;
    if (resize_first) {
        m_resize.reset(sws_getContext(src_width, src_height, static_cast<AVPixelFormat>(src_format),
                                      out_width, out_height, static_cast<AVPixelFormat>(src_format), m_flags,
                                      nullptr, nullptr, nullptr));
        m_resized = ff::make_frame();
        if (m_resized) {
            m_resized->format = src_format;
            m_resized->width = out_width;
            m_resized->height = out_height;
        }
        // m_resized gets its own 32-byte aligned buffer; a missing context, frame or buffer all
        // end the setup the same way.
        if (!m_resize || !m_resized || av_frame_get_buffer(m_resized.get(), 32) < 0) {
            named_log().error(QStringLiteral("sws_getContext failed"));
            release_locked();
            return;
        }
    }
    m_context.reset(sws_getContext(convert_width, convert_height, static_cast<AVPixelFormat>(src_format),
                                   out_width, out_height, static_cast<AVPixelFormat>(out_format), m_flags,
                                   nullptr, nullptr, nullptr));
    if (!m_context) {
        named_log().error(QStringLiteral("sws_getContext failed"));
        release_locked();
        return;
    }
    // Range follows the formats at first, with the default matrix; scale overrides both from each
    // picture's tags. Only m_context, which changes the format, gets these details.
    apply_colour_details(is_full_range_format(src_format), is_full_range_format(out_format), SWS_CS_DEFAULT);

    m_output = ff::make_frame();
    if (!m_output) {
        named_log().error(QStringLiteral("av_frame_alloc failed"));
        release_locked();
        return;
    }
    // A pool rather than av_frame_get_buffer, so make_output_writable can attach a fresh buffer
    // while a consumer holds the previous one. When the pool was made but no buffer could be
    // attached, ENOMEM is logged.
    const int rc = make_output_pool(out_format, out_width, out_height);
    if (rc < 0 || !attach_pool_buffer()) {
        named_log().error(
            QStringLiteral("av_frame_get_buffer failed: %1").arg(rc < 0 ? rc : AVERROR(ENOMEM)));
        release_locked();
        return;
    }
    named_log().debug(QStringLiteral("setup OK: dst=%1x%2 data0=%3 ls0=%4")
                          .arg(out_width)
                          .arg(out_height)
                          .arg(reinterpret_cast<quintptr>(m_output->data[0]))
                          .arg(m_output->linesize[0]));
    m_ready = true;
}

// The cache starts at -1 after release_locked, so the first call on a new context always applies.
// A failed call leaves the cache unchanged and the next call tries again. Both sides get the same
// coefficients, so only the range can differ between input and output; brightness 0 and contrast
// and saturation of 1<<16 are the neutral values in libswscale's 16.16 fixed point.
void ZRScaler::apply_colour_details(bool src_full, bool out_full, int colour_space)
{
    if (!m_context)
        return;
    if (int(src_full) == m_applied_src_range && int(out_full) == m_applied_out_range &&
        colour_space == m_applied_colour_space)
        return;
    const int* coefficients = sws_getCoefficients(colour_space);
    const int rc = sws_setColorspaceDetails(m_context.get(), coefficients, src_full ? 1 : 0, coefficients,
                                            out_full ? 1 : 0, 0, 1 << 16, 1 << 16);
    if (rc < 0) {
        named_log().warn(QStringLiteral("sws_setColorspaceDetails failed: %1").arg(rc));
        return;
    }
    m_applied_src_range = src_full;
    m_applied_out_range = out_full;
    m_applied_colour_space = colour_space;
    named_log().debug(QStringLiteral("colorspace set: src=%1 dst=%2 cs=%3")
                          .arg(src_full ? QStringLiteral("full") : QStringLiteral("limited"),
                               out_full ? QStringLiteral("full") : QStringLiteral("limited"))
                          .arg(colour_space));
}

// Returns the scaler's own output frame, overwritten by the next conversion; a consumer that keeps
// a reference to it makes the next call switch to another pool buffer.
AVFrame* ZRScaler::scale(const AVFrame* source)
{
    QMutexLocker lock(&m_mutex);
    if (!m_ready || !source || !source->data[0] || !m_context || !m_output)
        return nullptr;
    // A new geometry or format rebuilds with the stored box and aspect, so the output size can
    // change between calls.
    if (source->width != m_src_width || source->height != m_src_height || source->format != m_src_format) {
        if (!setup_for_source(lock, source->width, source->height, source->format))
            return nullptr;
    }
    if (!make_output_writable())
        return nullptr;
    // The format gives the default range and an explicit tag overrides it: yuv420p tagged
    // AVCOL_RANGE_JPEG is read as full range; an unspecified tag keeps the format's guess.
    bool src_full = is_full_range_format(source->format);
    if (source->color_range == AVCOL_RANGE_JPEG)
        src_full = true;
    else if (source->color_range == AVCOL_RANGE_MPEG)
        src_full = false;
    apply_colour_details(src_full, is_full_range_format(m_out_format),
                         sws_colour_space_of(source->colorspace));
    if (!convert_locked(source->data, source->linesize, source->height))
        return nullptr;
    return m_output.get();
}

// Raw planes carry no format or colour tags, so they are taken as m_src_format with the default
// matrix and the format's range, and only a change of size triggers a rebuild.
AVFrame* ZRScaler::scale_planes(const uint8_t* const planes[], const int linesizes[], int width, int height)
{
    QMutexLocker lock(&m_mutex);
    if (!m_ready || !planes || !planes[0] || !m_context || !m_output)
        return nullptr;
    if (width != m_src_width || height != m_src_height) {
        if (!setup_for_source(lock, width, height, m_src_format))
            return nullptr;
    }
    if (!make_output_writable())
        return nullptr;
    apply_colour_details(is_full_range_format(m_src_format), is_full_range_format(m_out_format),
                         SWS_CS_DEFAULT);
    if (!convert_locked(planes, linesizes, height))
        return nullptr;
    return m_output.get();
}

// sws_scale returns the number of rows written, so zero or less counts as failure; the whole
// height goes through as one slice, and the second pass reads m_resized's full height.
bool ZRScaler::convert_locked(const uint8_t* const planes[], const int linesizes[], int height)
{
    if (!m_resize)
        return sws_scale(m_context.get(), planes, linesizes, 0, height, m_output->data, m_output->linesize) >
               0;
    if (sws_scale(m_resize.get(), planes, linesizes, 0, height, m_resized->data, m_resized->linesize) < 1)
        return false;
    return sws_scale(m_context.get(), m_resized->data, m_resized->linesize, 0, m_resized->height,
                     m_output->data, m_output->linesize) > 0;
}

bool ZRScaler::setup_for_source(QMutexLocker<QMutex>& lock, int width, int height, int src_format)
{
    // Copied while still locked so setup gets one consistent set of settings.
    const int box_width = m_box_width;
    const int box_height = m_box_height;
    const bool keep_aspect = m_keep_aspect;
    const int out_format = m_out_format;
    lock.unlock(); // setup takes the same, non-recursive mutex
    setup(width, height, box_width, box_height, keep_aspect, src_format, out_format);
    lock.relock();
    return m_context && m_output;
}

// Example for rgb24 at 1280x720: the width stays 1280 after aligning, the row is 3840 bytes
// (already a multiple of 32), and the height is padded to 736, so the plane takes 3840*736 =
// 2826240 bytes and the pool buffer 2826304 with the 64 spare bytes. Totals above INT_MAX are
// refused with EINVAL.
int ZRScaler::make_output_pool(int format, int width, int height)
{
    // Rows aligned as av_frame_get_buffer(frame, 32) lays them out, every plane in one
    // buffer, so that a picture travels as one reference.
    const AVPixelFormat pix_fmt = static_cast<AVPixelFormat>(format);
    int rc = av_image_fill_linesizes(m_out_linesizes, pix_fmt, FFALIGN(width, 32));
    if (rc < 0)
        return rc;
    for (int& linesize : m_out_linesizes)
        linesize = FFALIGN(linesize, 32);
    size_t sizes[4] = {};
    ptrdiff_t linesizes[4] = {};
    for (int i = 0; i < 4; ++i)
        linesizes[i] = m_out_linesizes[i];
    rc = av_image_fill_plane_sizes(sizes, pix_fmt, FFALIGN(height, 32), linesizes);
    if (rc < 0)
        return rc;
    size_t total = 64; // vector code may read a little past the last row
    for (size_t size : sizes)
        total += size;
    if (total > size_t(INT_MAX))
        return AVERROR(EINVAL);
    m_pool.reset(av_buffer_pool_init(total, nullptr));
    return m_pool ? 0 : AVERROR(ENOMEM);
}

bool ZRScaler::attach_pool_buffer()
{
    AVBufferRef* buffer = av_buffer_pool_get(m_pool.get());
    if (!buffer)
        return false;
    // Dropping the old buffer returns it to the pool unless a consumer still holds a reference,
    // which then keeps that picture alive.
    av_frame_unref(m_output.get());
    m_output->format = m_out_format;
    m_output->width = m_out_width;
    m_output->height = m_out_height;
    m_output->buf[0] = buffer;
    std::copy(std::begin(m_out_linesizes), std::end(m_out_linesizes), m_output->linesize);
    // Plane pointers are laid out from the buffer start with the stored linesizes and the real
    // height; the buffer was sized for the padded height, so every plane fits.
    if (av_image_fill_pointers(m_output->data, static_cast<AVPixelFormat>(m_out_format), m_out_height,
                               buffer->data, m_output->linesize) < 0) {
        av_frame_unref(m_output.get());
        return false;
    }
    // Video frames keep extended_data pointing at data.
    m_output->extended_data = m_output->data;
    return true;
}

bool ZRScaler::make_output_writable()
{
    // With no other reference the same buffer is reused and the pool is not touched.
    if (av_frame_is_writable(m_output.get()))
        return true;
    // A consumer still holds the last picture: it keeps it, and the next one goes into a
    // buffer nobody holds. Not av_frame_make_writable, which would first copy the held
    // picture into the new buffer only for the conversion to overwrite every byte of it.
    if (!attach_pool_buffer()) {
        named_log().warn(QStringLiteral("no output buffer free"));
        return false;
    }
    return true;
}

void ZRScaler::set_name(const QString& name)
{
    QMutexLocker lock(&m_mutex);
    m_name = name;
}

// The flags are read only when a context is built; setup's reuse check does not compare them, so a
// new value takes effect after the next change of geometry or format, or after release.
void ZRScaler::set_video_quality(int flags)
{
    if (!m_alive) {
        static const ZRLogger unnamed_log(QStringLiteral("ZRScaler"));
        unnamed_log.warn(QStringLiteral("set video quality called after destructor!"));
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_flags = flags;
}

void ZRScaler::release()
{
    QMutexLocker lock(&m_mutex);
    release_locked();
}

void ZRScaler::release_locked()
{
    // Sizes are zeroed and the colour cache reset to -1, so the next setup rebuilds and reapplies
    // colour details; the formats are kept.
    m_output.reset();
    m_pool.reset();
    m_context.reset();
    m_resize.reset();
    m_resized.reset();
    m_src_width = m_src_height = m_out_width = m_out_height = 0;
    m_applied_src_range = m_applied_out_range = m_applied_colour_space = -1;
    m_ready = false;
}

AVFrame* ZRScaler::output_frame() const
{
    QMutexLocker lock(&m_mutex);
    return m_output.get();
}

int ZRScaler::source_width() const
{
    // Getters take the mutex so they never read a value half-way through a setup on another
    // thread.
    return read_locked(m_src_width);
}

int ZRScaler::source_height() const
{
    return read_locked(m_src_height);
}

int ZRScaler::target_width() const
{
    return read_locked(m_out_width);
}

int ZRScaler::target_height() const
{
    return read_locked(m_out_height);
}

int ZRScaler::source_format() const
{
    return read_locked(m_src_format);
}

int ZRScaler::output_format() const
{
    return read_locked(m_out_format);
}
