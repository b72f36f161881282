// Shapes texts as a host hands them to a display: read into zones for a box, drawn with
// one highlighted, and hit-tested.

#include "fuzzgui.h"
#include "shapeslayer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzgui::start<QApplication>(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    ShapesLayer layer;
    QString error;
    layer.build(text, QRect(4, 3, 64, 48), &error);
    for (const QPointF p : {QPointF(4, 3), QPointF(36, 27), QPointF(67.5, 50.5), QPointF(-10, 200)}) {
        const int i = layer.shape_at(p);
        layer.value_of(i);
        layer.set_hovered_shape(i);
    }
    QImage image(72, 56, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    layer.draw(&painter);
    return 0;
}
