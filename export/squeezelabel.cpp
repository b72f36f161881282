/*
 * Paints an over-wide label text cut at the right with an ellipsis, and leaves text that fits to
 * QLabel's own painting.
 */
#include "squeezelabel.h"

#include <QPainter>

SqueezeLabel::SqueezeLabel(QWidget* parent) : QLabel(parent) {}

QString SqueezeLabel::painted_text() const
{
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(text()) > contentsRect().width())
        return metrics.elidedText(text(), Qt::ElideRight, width());
    return text();
}

void SqueezeLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = painted_text();
    // Text that fits keeps QLabel's full painting, with its style and text format.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawText(contentsRect(), int(alignment()), shown);
}
