// Overlay command texts drawn over a black picture, checked by the pixels they light and
// the ones they leave dark; and the refusal of texts no recorder means.

#include "overlaycommands.h"

#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// Result of one drawing: the picture, the text after reading, and the error messages gathered
// along the way.
struct Drawn
{
    QImage image;
    QString stored; // the text as the display keeps it after reading
    // One entry for each non-empty error, from split_items or from any item's parse_command; an
    // empty list means every item was accepted.
    QStringList errors;
};

// Takes the text by value because split_items reads it through a pointer and may rewrite it. The
// rewritten text is what lands in stored. Every pixel starts black, so any pixel that is not black
// was painted by a command.
Drawn draw_text(QString text, const overlay_commands::View& view)
{
    Drawn d;
    // 200 x 150 matches the "same" size the rows pass as reference and request, so with a ratio of
    // 1 a command's coordinates are the pixels it lights.
    d.image = QImage(200, 150, QImage::Format_RGB32);
    d.image.fill(Qt::black);
    QPainter painter(&d.image);
    QString error;
    // Splitting comes first and may fail as a whole; each item is then parsed on its own.
    const QList<overlay_commands::Item> items = overlay_commands::split_items(&text, &error);
    if (!error.isEmpty())
        d.errors << error;
    for (const overlay_commands::Item& item : items) {
        // Cleared for each item so that an error left by split_items or by the previous item is
        // not counted a second time.
        error.clear();
        const auto command = overlay_commands::parse_command(item.first, item.second, &error);
        if (!error.isEmpty())
            d.errors << error;
        // Only an item that parse_command turned into a command is drawn. An item may also yield
        // nothing without any error, as the silent rows of drawn_nothing_data expect.
        if (command)
            overlay_commands::draw(&painter, *command, view);
    }
    d.stored = text;
    return d;
}

// Whether some pixel of the area is near the colour (antialiased edges count too).
bool lit(const QImage& image, const QRect& area, const QColor& colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel must be within 59 of the colour. For red (255, 0, 0), a pixel of (200,
            // 30, 30) counts, but (180, 0, 0) does not, since 255 - 180 = 75.
            if (qAbs(c.red() - colour.red()) < 60 && qAbs(c.green() - colour.green()) < 60 &&
                qAbs(c.blue() - colour.blue()) < 60)
                return true;
        }
    return false;
}

// Unlike lit there is no tolerance: any pixel that is not exactly black, even a faint antialiased
// edge, makes the area not dark.
bool dark(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::black))
                return false;
    return true;
}

bool all_dark(const QImage& image)
{
    return dark(image, image.rect());
}

// Only reference and request are set. The zoom fields stay as a default-constructed View has them,
// so rows that need zoom set those fields themselves.
overlay_commands::View view_of(QSize reference, QSize request)
{
    overlay_commands::View v;
    v.reference = reference;
    v.request = request;
    return v;
}

} // namespace

class TestOverlayCommands : public QObject
{
    Q_OBJECT

private slots:
    // Each row names a small area that must hold a pixel near the colour and a larger area that
    // must stay pure black.
    void drawn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("reference");
        QTest::addColumn<QSize>("request");
        QTest::addColumn<QRect>("lit_area");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QRect>("dark_area");

        const QSize same(200, 150);
        // A 2-pixel pen along y = 20 lights rows 19 and 20, which is the 1 x 2 lit area. The dark
        // area starts at y = 24, just below the stroke.
        const QString line = QStringLiteral("LINE{x1=10;y1=20;x2=100;y2=20;border-color=red;border-size=2}");
        QTest::newRow("line") << line << same << same << QRect(50, 19, 1, 2) << QColor(Qt::red)
                              << QRect(50, 24, 40, 20);
        // The frame is 400 x 300 and the display asked for 200 x 150, so the ratio is 0.5. The
        // points (20, 40) and (200, 40) land on (10, 20) and (100, 20): the same lit area as the
        // "line" row, while y = 40 itself stays dark.
        QTest::newRow("line, halved by the ratio")
            << QStringLiteral("LINE{x1=20;y1=40;x2=200;y2=40;border-color=red;border-size=2}")
            << QSize(400, 300) << same << QRect(50, 19, 1, 2) << QColor(Qt::red) << QRect(50, 36, 60, 10);
        // A display that never asked for a size, or a frame smaller than its display,
        // draws the coordinates as they stand.
        QTest::newRow("request never set")
            << line << same << QSize(0, 0) << QRect(50, 19, 1, 2) << QColor(Qt::red) << QRect(10, 30, 90, 20);
        QTest::newRow("frame smaller than its display")
            << line << QSize(100, 75) << QSize(400, 300) << QRect(50, 19, 1, 2) << QColor(Qt::red)
            << QRect(10, 30, 90, 20);
        // Column 200 is one past the last column (0 to 199), yet column 198 must be lit. The whole
        // picture left of column 190 stays dark.
        QTest::newRow("line along the last column stays inside")
            << QStringLiteral("LINE{x1=200;y1=0;x2=200;y2=149;border-color=lime;border-size=2}") << same
            << same << QRect(198, 70, 1, 1) << QColor(Qt::green) << QRect(0, 0, 190, 150);
        // The two items are joined by ':'. The L_RECT has no border-color and still raises no
        // error. The lit area reaches from 20 pixels above the text's y down to just past it; the
        // area below y = 70 stays dark.
        QTest::newRow("text and an outline of an unknown colour")
            << QStringLiteral("TEXT{x=20;y=60;value=Porte;color=#00ff00;font-size=14}:L_RECT{x1=120;y1=10;"
                              "x2=180;y2=40;border-size=1}")
            << same << same << QRect(20, 40, 60, 22) << QColor(Qt::green) << QRect(20, 70, 60, 40);
        // With alpha=255 the fill shows: the centre (80, 70) is yellow. Right of x2 = 120, from x
        // = 130 on, the picture stays black.
        QTest::newRow("filled rectangle")
            << QStringLiteral("F_RECT{x1=40;y1=40;x2=120;y2=100;border-color=blue;border-size=2;color=yellow;"
                              "alpha=255}")
            << same << same << QRect(80, 70, 1, 1) << QColor(Qt::yellow) << QRect(130, 40, 50, 60);
        // A width of 60 around x = 100 puts the left edge at x = 70, inside the 3 x 3 lit area.
        // The centre stays black, so only the outline is drawn.
        QTest::newRow("ellipse alone, no separator")
            << QStringLiteral("L_CIRC{x=100;y=75;w=60;h=40;border-color=white;border-size=2}") << same << same
            << QRect(69, 74, 3, 3) << QColor(Qt::white) << QRect(95, 70, 10, 10);
    }

    void drawn()
    {
        QFETCH(QString, text);
        QFETCH(QSize, reference);
        QFETCH(QSize, request);
        QFETCH(QRect, lit_area);
        QFETCH(QColor, colour);
        QFETCH(QRect, dark_area);
        const Drawn d = draw_text(text, view_of(reference, request));
        QVERIFY(d.errors.isEmpty());
        QVERIFY(lit(d.image, lit_area, colour));
        QVERIFY(dark(d.image, dark_area));
    }

    // The same rectangle as the "filled rectangle" row, but without alpha. The blue border around
    // x = 40 shows, and the inside stays black.
    void filled_rectangle_without_alpha_shows_its_outline_only()
    {
        const Drawn d = draw_text(
            QStringLiteral("F_RECT{x1=40;y1=40;x2=120;y2=100;border-color=blue;border-size=2;color=yellow}"),
            view_of(QSize(200, 150), QSize(200, 150)));
        QVERIFY(lit(d.image, QRect(39, 70, 3, 1), QColor(Qt::blue)));
        QVERIFY(dark(d.image, QRect(50, 50, 60, 40)));
    }

    // The leading space is dropped and a ':' is appended after the single item. The "ellipse
    // alone" row shows that such a text also draws without the separator.
    void lone_item_is_kept_with_its_separator()
    {
        const Drawn d = draw_text(QStringLiteral(" L_CIRC{x=10;y=10;w=4;h=4;border-color=red;border-size=1}"),
                                  view_of(QSize(200, 150), QSize(200, 150)));
        QCOMPARE(d.stored, QStringLiteral("L_CIRC{x=10;y=10;w=4;h=4;border-color=red;border-size=1}:"));
    }

    // Reference and request differ by a factor of 2 here. While zoom is active the result must
    // match the zoom formula alone, with no ratio applied.
    void zoomed_commands_follow_the_picture()
    {
        overlay_commands::View v = view_of(QSize(400, 300), QSize(200, 150));
        v.zoom_active = true;
        v.zoom_level = 2;
        v.zoom_x = 10;
        v.zoom_y = 10;
        // Frame point (30, 20) is at 2 * (30 - 10, 20 - 10) on screen; no ratio applies.
        const Drawn d =
            draw_text(QStringLiteral("LINE{x1=30;y1=20;x2=60;y2=20;border-color=red;border-size=1}"), v);
        // The zoom formula maps x 30 to 2 * 20 = 40 and x 60 to 2 * 50 = 100; y 20 maps to 2 * 10
        // = 20. So (50, 19..20) lies on the line.
        QVERIFY(lit(d.image, QRect(50, 19, 1, 2), QColor(Qt::red)));
        QVERIFY(dark(d.image, QRect(0, 0, 30, 15)));
    }

    // logged says whether the refusal must leave an error. The rows marked false are dropped
    // without any message.
    void drawn_nothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("logged");
        QTest::newRow("stray ; before the brace")
            << QStringLiteral("LINE{x1=10;y1=20;x2=100;y2=20;border-color=red;border-size=2;}") << false;
        QTest::newRow("lower-case name")
            << QStringLiteral("line{x1=10;y1=20;x2=100;y2=20;border-color=red;border-size=2}") << false;
        QTest::newRow("unknown name") << QStringLiteral("ARROW{x1=1;y1=1;x2=50;y2=50}") << false;
        QTest::newRow("no braces") << QStringLiteral("LINE:L_RECT") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("one character") << QStringLiteral("X") << false;
        // Every row from here on passes a limit or a range, and each must be reported.
        QTest::newRow("font size beyond reason")
            << QStringLiteral("TEXT{x=5;y=5;value=A;color=red;font-size=2000000}") << true;
        QTest::newRow("pen beyond reason")
            << QStringLiteral("L_RECT{x1=1;y1=1;x2=9;y2=9;border-size=1e300}") << true;
        QTest::newRow("pen not a number")
            << QStringLiteral("L_RECT{x1=1;y1=1;x2=9;y2=9;border-size=nan}") << true;
        QTest::newRow("coordinate beyond reason")
            << QStringLiteral("L_RECT{x1=1;y1=1;x2=2147483647;y2=9;border-color=red;border-size=1}") << true;
        QTest::newRow("alpha out of range")
            << QStringLiteral("F_RECT{x1=1;y1=1;x2=50;y2=50;color=red;alpha=-3}") << true;
        // The value alone is kMaxTextLength characters long, so the item text is longer than that.
        QTest::newRow("text too long")
            << QStringLiteral("L_RECT{x1=1;y1=1;x2=50;y2=50;border-color=red;border-size=1;value=%1}")
                   .arg(QString(overlay_commands::kMaxTextLength, QLatin1Char('a')))
            << true;
        QStringList many;
        // The loop runs kMaxItems + 1 times: one item over the limit, and each item would be
        // accepted on its own.
        for (int i = 0; i <= overlay_commands::kMaxItems; ++i)
            many << QStringLiteral("L_RECT{x1=1;y1=1;x2=50;y2=50;border-color=red;border-size=1}");
        QTest::newRow("too many items") << many.join(QLatin1Char(':')) << true;
    }

    // The whole picture must stay black. For "too many items" this means none of the valid
    // rectangles is drawn: the text is refused as a whole.
    void drawn_nothing()
    {
        QFETCH(QString, text);
        QFETCH(bool, logged);
        const Drawn d = draw_text(text, view_of(QSize(200, 150), QSize(200, 150)));
        QVERIFY(all_dark(d.image));
        // Only whether an error was logged is compared, not its wording.
        QCOMPARE(!d.errors.isEmpty(), logged);
    }
};

QTEST_MAIN(TestOverlayCommands)
#include "tst_overlaycommands.moc"
