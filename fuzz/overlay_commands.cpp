// Overlay command texts as a recorder attaches them to live pictures: split, read and
// drawn over a small picture, unzoomed with ratios and zoomed. Texts are read but not
// drawn: the font engines keep caches for the life of the process, which the leak check
// would take for the reader's.

#include "fuzzgui.h"
#include "overlaycommands.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzgui::start<QGuiApplication>(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const QList<overlay_commands::Item> items = overlay_commands::split_items(&text, &error);
    QImage image(64, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    overlay_commands::View plain{QSize(640, 480), QSize(320, 240)};
    overlay_commands::View unset{QSize(640, 480), QSize()};
    overlay_commands::View zoomed{QSize(640, 480), QSize(320, 240), true, 4, 100.5, 40};
    for (const overlay_commands::Item& item : items) {
        const std::optional<overlay_commands::Command> c =
            overlay_commands::parse_command(item.first, item.second, &error);
        if (!c || c->kind == overlay_commands::Kind::Text)
            continue;
        overlay_commands::draw(&painter, *c, plain);
        overlay_commands::draw(&painter, *c, unset);
        overlay_commands::draw(&painter, *c, zoomed);
    }
    return 0;
}
