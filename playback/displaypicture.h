#pragma once

// One picture on its way from a producer (the playback engine, a live display thread)
// to the canvas: BGRA pixels held by a reference to the buffer they lie in, the
// picture they were resized from when they were, and what is shown with them. A value:
// its copies share one picture, and the last copy dropped, on whatever thread, lets the
// buffers go, so no receiver has anything to release and nothing can be freed twice.
// Passed by value through queued signals.

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>

struct AVBufferRef;
struct AVFrame;

class DisplayPicture
{
public:
    DisplayPicture() = default;

    // A converted picture, held by a new reference to its buffer. `source` is the
    // picture it was converted from; it is kept (by reference) only when the sizes
    // differ, so that the picture can still be had at its own size.
    static DisplayPicture of_frame(const AVFrame* converted, const AVFrame* source = nullptr);
    // Pixels that lie in a producer's buffer, held by a new reference to it: the
    // producer's own reference stays its business. Without a buffer there are no pixels.
    static DisplayPicture of_buffer(const uint8_t* data, int linesize, int width, int height,
                                    const AVBufferRef* buffer);
    // Pixels that nothing keeps alive past the call, copied into a buffer of the
    // picture's own (rows of width * 4 bytes); without pixels, or when the copy cannot
    // be allocated, a picture of that size without pixels.
    static DisplayPicture copy_of(const uint8_t* data, int linesize, int width, int height);
    // A size without pixels: a producer's marker (-99 x -99 asks for a repaint).
    static DisplayPicture of_size(int width, int height);

    bool has_pixels() const { return m_data != nullptr; }
    // Null when the picture has no pixels.
    const uint8_t* data() const { return m_data; }
    int linesize() const { return m_linesize; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The buffer the pixels lie in; null when there are none.
    const AVBufferRef* buffer() const;
    // The picture at its own size when this one was resized from it, else null.
    const AVFrame* source() const;

    // What is shown with the picture.
    QString timestamp; // "yyyy-MM-dd HH:mm:ss.zzz"
    QString overlay;   // overlay commands
    int frame_id = 0;
    double fps = 0;
    bool keyframe = false;

    // Registers the type for queued signals; producers call it before their first one.
    static void register_type();

private:
    static DisplayPicture held_in(const uint8_t* data, int linesize, int width, int height,
                                  const AVBufferRef* buffer, const AVFrame* source);

    struct Held;
    std::shared_ptr<const Held> m_held;
    const uint8_t* m_data = nullptr;
    int m_linesize = 0;
    int m_width = 0;
    int m_height = 0;
};

Q_DECLARE_METATYPE(DisplayPicture)
