#pragma once

// The camera a picture of a generated sample came from. tools/zrsample.py marks every
// picture with a block of its camera's colour in the top left corner, a quarter of the
// width and a third of the height; camera n takes entry (n - 1) % 8 of its table. Kept
// inline so that the support library itself needs no Qt GUI.

#include <QImage>
#include <QtGlobal>

#include <array>
#include <cstdlib>

namespace zrtest {

inline QRgb sample_camera_mark(int camera)
{
    static constexpr std::array<QRgb, 8> marks = {0xFF0000, 0x00C000, 0x0000FF, 0xFFFF00,
                                                  0xFF00FF, 0x00FFFF, 0xFF8000, 0xFFFFFF};
    return marks[size_t((camera - 1) % int(marks.size()))];
}

// 1 to 8 for a picture whose top left block has a camera's colour (within what a lossy
// codec leaves of it), 0 for one that carries no mark.
inline int sample_camera_of(const QImage& picture)
{
    if (picture.width() < 4 || picture.height() < 3)
        return 0;
    const QRgb seen = picture.pixel(picture.width() / 8, picture.height() / 6);
    for (int camera = 1; camera <= 8; ++camera) {
        const QRgb mark = sample_camera_mark(camera);
        if (std::abs(qRed(seen) - qRed(mark)) < 48 && std::abs(qGreen(seen) - qGreen(mark)) < 48 &&
            std::abs(qBlue(seen) - qBlue(mark)) < 48)
            return camera;
    }
    return 0;
}

} // namespace zrtest
