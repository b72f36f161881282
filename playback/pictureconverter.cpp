/*
 * Turns decoded pictures into BGRA frames through one owned scaler, set up only when needed.
 * set_target and set_flags only record the wanted size and quality, and set_target marks a change.
 * The next convert sees that mark, or a picture whose width, height or format differ from the
 * scaler's source, and calls setup before scaling. setup works out the output box from the target
 * and the source and clears the mark.
 */
#include "pictureconverter.h"

#include "zrlogger.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <QString>

namespace {

// The decoder's component: its readers match the scaler's lines under this name.
const ZRLogger convert_log(QStringLiteral("Video Decoder"));

} // namespace

PictureConverter::PictureConverter() : m_scaler(std::make_unique<ZRScaler>(nullptr)) {}

PictureConverter::~PictureConverter() = default;

AVFrame* PictureConverter::convert(const AVFrame* picture, bool setup_first, bool* set_up)
{
    if (set_up)
        *set_up = false;
    if (!m_scaler) {
        convert_log.warn(QStringLiteral("decode frame :: scaler is NULL"));
        return nullptr;
    }
    // A picture kept from before a change of size is converted by its own geometry.
    if (setup_first || !m_scaler->is_ready() || m_target_changed ||
        picture->width != m_scaler->source_width() || picture->height != m_scaler->source_height() ||
        picture->format != m_scaler->source_format()) {
        // The scaler is set up before scaling so its source geometry matches this picture.
        setup(picture->width, picture->height, picture->format);
        if (set_up)
            *set_up = true;
    }
    AVFrame* converted = m_scaler->scale(picture);
    if (!converted)
        convert_log.warn(QStringLiteral("decode frame :: failed to scale frame"));
    return converted;
}

void PictureConverter::setup(int src_width, int src_height, int src_format)
{
    // Non-positive sizes leave the scaler and m_target_changed as they were, so the next convert
    // tries setup again.
    if (src_width <= 0 || src_height <= 0)
        return;
    // A zero target side takes the source's: target 640x0 on a 1920x1080 source gives a 640x1080
    // box, without keeping aspect, which needs both sides positive.
    const bool keep_aspect = m_keep_aspect && m_target_width > 0 && m_target_height > 0;
    const int box_width = m_target_width > 0 ? m_target_width : src_width;
    const int box_height = m_target_height > 0 ? m_target_height : src_height;
    // This line has always carried a second blank after its tag; the log's readers
    // match it as it stands.
    static const ZRLogger setup_log(QStringLiteral(" Video Decoder"));
    setup_log.info(QStringLiteral("setup_scaler :: %1x%2 -> %3x%4%5")
                       .arg(src_width)
                       .arg(src_height)
                       .arg(box_width)
                       .arg(box_height)
                       .arg(keep_aspect ? QStringLiteral(" (aspect)") : QString()));
    if (!m_scaler)
        return;
    m_target_changed = false;
    m_scaler->set_name(QString::fromUtf8(name));
    m_scaler->set_video_quality(m_flags);
    m_scaler->setup(src_width, src_height, box_width, box_height, keep_aspect, src_format, AV_PIX_FMT_BGRA);
}

void PictureConverter::set_flags(int flags)
{
    // -1 keeps the current flags; new flags reach the scaler only at the next setup.
    if (flags == -1)
        return;
    m_flags = flags;
}

void PictureConverter::set_target(int width, int height, bool keep_aspect)
{
    if (width < 0 || height < 0)
        return;
    // An unchanged request sets no mark, so convert does not set the scaler up again.
    if (width == m_target_width && height == m_target_height && keep_aspect == m_keep_aspect)
        return;
    m_target_width = width;
    m_target_height = height;
    m_keep_aspect = keep_aspect;
    m_target_changed = true;
}
