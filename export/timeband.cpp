#include "timeband.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace {

// Room left of the text and kept clear right of it.
constexpr int kMargin = 2;
// Below this a band says nothing anyone can read, but the whole text is still there.
constexpr qreal kSmallestPointSize = 1.0;
constexpr qreal kPointStep = 0.25;

int text_room(int width)
{
    return width - 2 * kMargin;
}

bool fits(const QFont& font, const QString& text, int width, const QPaintDevice* device)
{
    return QFontMetrics(font, device).horizontalAdvance(text) <= text_room(width);
}

} // namespace

TimeBand::TimeBand(int point_size)
{
    if (point_size > 0)
        m_font.setPointSize(point_size);
    m_fitted = m_font;
}

QFont TimeBand::fitted_font(const QFont& font, const QString& text, int width, const QPaintDevice* device)
{
    if (fits(font, text, width, device))
        return font;
    QFont fitted = font;
    const int advance = QFontMetrics(font, device).horizontalAdvance(text);
    // Text widths grow about in proportion to the size: start there and step down.
    qreal size = font.pointSizeF() * qMax(0, text_room(width)) / qMax(1, advance);
    size = qMin(size, font.pointSizeF() - kPointStep);
    for (; size > kSmallestPointSize; size -= kPointStep) {
        fitted.setPointSizeF(size);
        if (fits(fitted, text, width, device))
            return fitted;
    }
    fitted.setPointSizeF(kSmallestPointSize);
    return fitted;
}

int TimeBand::height_for(const QFont& font, const QPaintDevice* device)
{
    return int(QFontMetrics(font, device).height() * 1.5);
}

void TimeBand::draw(QImage* image, const QString& text)
{
    const int width = image->width();
    if (width != m_fitted_width || !fits(m_fitted, text, width, image)) {
        m_fitted = fitted_font(m_font, text, width, image);
        m_fitted_width = width;
    }
    paint(image, m_fitted, text);
}

void TimeBand::paint(QImage* image, const QFont& font, const QString& text)
{
    const int unit = QFontMetrics(font, image).height();
    QPainter painter(image);
    painter.fillRect(QRect(0, 0, image->width(), height_for(font, image)), Qt::black);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(QPoint(kMargin, unit / 4 + QFontMetrics(font, image).ascent()), text);
}
