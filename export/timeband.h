#pragma once

// The black band that exports burn into the top of each picture: the camera name and the
// time of the picture in white. The text is never cut: on a picture too narrow for it at
// the chosen size, it is drawn in the largest smaller font in which it fits, and the band
// is as tall as that font needs.

#include <QFont>
#include <QString>

class QImage;
class QPaintDevice;

class TimeBand
{
public:
    // point_size -1 keeps the application font's size.
    explicit TimeBand(int point_size = -1);

    // Paints the band over the top of image, the text fitted to its width.
    void draw(QImage* image, const QString& text);
    // Paints the band over the top of image with text in font as it is: text wider than
    // the picture runs off its edge.
    static void paint(QImage* image, const QFont& font, const QString& text);

    // The font text is drawn in on device, a picture width pixels wide: font itself when
    // the text fits, else the largest smaller size in which it does.
    static QFont fitted_font(const QFont& font, const QString& text, int width, const QPaintDevice* device);
    // The band's height in pixels for a font.
    static int height_for(const QFont& font, const QPaintDevice* device);

    const QFont& font() const { return m_font; }

private:
    QFont m_font;
    // The font last fitted and the width it was fitted to: the time changes with every
    // picture, the width and the size of the text seldom.
    QFont m_fitted;
    int m_fitted_width = -1;
};
