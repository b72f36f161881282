#pragma once

// Converts decoded pictures to BGRA at the display's size through a scaler of its own,
// set up again whenever the source geometry or the wanted size changes. Apart from the
// decoder, so that one thread converts kept pictures while another decodes. Used from
// one thread at a time, its owner's.

#include "zrscaler.h"

#include <QByteArray>

#include <memory>

struct AVFrame;

class PictureConverter
{
public:
    PictureConverter();
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // The BGRA picture of a decoded one; valid until the next conversion. setup_first
    // sets the scaler up again even for the geometry it has; set_up tells whether it was.
    AVFrame* convert(const AVFrame* picture, bool setup_first = false, bool* set_up = nullptr);
    void setup(int src_width, int src_height, int src_format);

    void set_flags(int flags);
    void set_target(int width, int height, bool keep_aspect);
    ZRScaler* scaler() const { return m_scaler.get(); }

    // Label for the scaler's log lines; the owner may assign it.
    QByteArray name;

private:
    std::unique_ptr<ZRScaler> m_scaler;
    int m_flags = 1024;
    int m_target_width = 0;
    int m_target_height = 0;
    bool m_keep_aspect = false;
    bool m_target_changed = false;
};
