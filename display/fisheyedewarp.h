#pragma once

// A virtual camera inside a round fisheye picture: the pan angle aims it around the
// circle, the tilt moves its view from the rim toward the centre, and the field of view
// widens or narrows it. Every frame is resampled into a flat view of the codec's size.
// Owned by the canvas and used in the GUI thread only.

#include "ffmpegptr.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

class ZRScaler;

namespace fisheye {
float normalise_pan(float x);
float clamp_tilt(float x);
float clamp_fov(float x);
} // namespace fisheye

class FisheyeDewarp
{
public:
    FisheyeDewarp();
    ~FisheyeDewarp();
    FisheyeDewarp(const FisheyeDewarp&) = delete;
    FisheyeDewarp& operator=(const FisheyeDewarp&) = delete;

    // The fisheye picture's size; the view has the same. Empty on success, else why no
    // view can be made (the view stays off).
    QString setup(int width, int height);
    bool has_output() const { return buffer != nullptr; }
    // The view's pixels as an image, without a copy: valid until the next setup.
    QImage output_image() const;
    AVFrame* output_frame() const { return output.get(); }

    // Recomputes the view's geometry when pan, tilt or field of view changed.
    void update_geometry();
    // Resamples a BGRA picture into the view. Its size is the picture's own: a picture
    // smaller than the fisheye's announced size is read only inside its bounds.
    void unwrap(const uint8_t* source, int linesize, int source_width, int source_height);
    // Converts a decoded frame to BGRA and resamples it.
    ZRScaler* scaler_for(const QString& name);
    bool has_scaler() const { return scaler != nullptr; }

    // Gestures, in positions of the picture area.
    void drag(QPoint pos);
    // A click in the view steps pan and tilt toward it; gives the values for the log.
    QList<QPair<QString, double>> step(QSizeF area, QPointF pos);
    // A click on the round picture aims the camera at it; false at its exact centre.
    bool aim(QSizeF area, QPointF pos);
    void wheel(bool view_on, int delta, bool paused);

    float pan = 0;
    float tilt = 0;
    float fov = 45;
    float last_pan = -1, last_tilt = -1, last_fov = -1;
    bool dragged = false;
    QPoint last_pos;

    int fisheye_width = 0, fisheye_height = 0;
    int fisheye_cx = 0, fisheye_cy = 0;
    int out_width = 0, out_height = 0;

    struct Sector
    {
        float start_angle = 0;
        int chord = 0;
        int mid_radius = 0;
        float back_cos = 0, back_sin = 0;
    };
    Sector sector;
    float column_angle_step = 0;
    float column_chord_step = 0;
    int max_depth = 0;
    int tilt_offset = 0;

    void compute_sector(float p, float t, float f);
    // The rim point at an angle in degrees, in whole pixels.
    QPoint ellipse_point(double degrees) const;

private:
    struct AvFree
    {
        void operator()(uint8_t* p) const;
    };
    ff::FramePtr output;
    std::unique_ptr<uint8_t, AvFree> buffer;
    std::unique_ptr<ZRScaler> scaler;
};
