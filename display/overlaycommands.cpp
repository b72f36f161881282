/*
 * Reads and draws the overlay text a recorder attaches to a stream's pictures. split_items
 * normalises the text in place and cuts it into NAME and PARAMS items. parse_command turns one
 * item into a Command and refuses out-of-range values with a reason. draw paints a Command,
 * restoring the painter's state afterwards. Coordinates are divided by the integer ratios of
 * reference size to displayed size, or, while zoom is active, mapped through the painter's scale
 * and translation instead.
 */
#include "overlaycommands.h"

#include <QFont>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QStringList>

#include <cmath>

namespace overlay_commands {

namespace {

// A null error pointer means no reason is wanted, so the text is dropped.
void set_error(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Matches names exactly and case-sensitively; any other name, including the empty one from "::" or
// a trailing ":", gives nothing, and parse_command then returns nothing for that item.
std::optional<Kind> kind_of(const QString& name)
{
    if (name == QLatin1String("LINE"))
        return Kind::Line;
    if (name == QLatin1String("TEXT"))
        return Kind::Text;
    if (name == QLatin1String("F_RECT"))
        return Kind::FilledRect;
    if (name == QLatin1String("L_RECT"))
        return Kind::OutlinedRect;
    if (name == QLatin1String("L_CIRC"))
        return Kind::Ellipse;
    return std::nullopt;
}

} // namespace

QList<Item> split_items(QString* text, QString* error)
{
    QList<Item> items;
    // The length check runs on the text as received, before any normalisation changes it.
    if (text->size() > kMaxTextLength) {
        set_error(error, QStringLiteral("overlay text of %1 characters refused (at most %2)")
                             .arg(text->size())
                             .arg(kMaxTextLength));
        return items;
    }
    // A text of one character is kept even when it is a space, so it reaches the empty return
    // below unchanged.
    if (text->size() > 1 && text->startsWith(QLatin1Char(' ')))
        text->remove(0, 1);
    QStringList parts;
    // With a ":" present, split keeps empty parts, so "A::B" yields an empty middle item that
    // kind_of later rejects.
    if (text->contains(QLatin1Char(':'))) {
        parts = text->split(QLatin1Char(':'));
    } else {
        // No separator and at most one character: nothing to draw, and the text stays as it is.
        if (text->size() <= 1)
            return items;
        // A lone item is stored with a trailing ":"; SkipEmptyParts then drops the empty part
        // after it, so "LINE{x1=1}" becomes "LINE{x1=1}:" and splits into one part.
        text->append(QLatin1Char(':'));
        parts = text->split(QLatin1Char(':'), Qt::SkipEmptyParts);
    }
    // Counted after splitting, so empty parts from doubled separators count toward the limit too.
    if (parts.size() > kMaxItems) {
        set_error(
            error,
            QStringLiteral("overlay text of %1 items refused (at most %2)").arg(parts.size()).arg(kMaxItems));
        return items;
    }
    items.reserve(parts.size());
    for (const QString& part : parts) {
        const int open = part.indexOf(QLatin1Char('{'));
        // A part without "{" becomes a name with empty parameters, which parse_command turns into
        // nothing.
        if (open < 0) {
            items.append({part, QString()});
            continue;
        }
        // The parameters run from the brace for as many characters as the first "}"
        // lies from the item's start: what a recorder sends has the brace last.
        QString params = part.mid(open + 1, part.indexOf(QLatin1Char('}')));
        // Example: in "LINE{x1=1}" the brace is at 4 and "}" at 10, so mid(5, 10) takes "x1=1}"
        // and removing "}" leaves "x1=1".
        params.remove(QLatin1Char('}'));
        items.append({part.left(open), params});
    }
    return items;
}

std::optional<Command> parse_command(const QString& name, const QString& params, QString* error)
{
    // An unknown name stops here before any parameter is read, so it never sets *error.
    const std::optional<Kind> kind = kind_of(name);
    if (!kind)
        return std::nullopt;
    Command c;
    c.kind = *kind;
    // An empty params string splits into one empty pair, which has no "=", so an item without
    // parameters draws nothing.
    const QStringList pairs = params.split(QLatin1Char(';'));
    for (const QString& pair : pairs) {
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0)
            return std::nullopt; // a stray ";" or a bare word: the item draws nothing
        const QString key = pair.left(eq);
        // section takes the text between the first and second "=", so "value=a=b" gives "a".
        const QString value = pair.section(QLatin1Char('='), 1, 1);
        int* coordinate = nullptr;
        // Only the eight geometry keys set coordinate; other keys fall through to the style
        // branches below, and unknown keys are ignored. A repeated key keeps its last value.
        if (key == QLatin1String("x1"))
            coordinate = &c.x1;
        else if (key == QLatin1String("y1"))
            coordinate = &c.y1;
        else if (key == QLatin1String("x2"))
            coordinate = &c.x2;
        else if (key == QLatin1String("y2"))
            coordinate = &c.y2;
        else if (key == QLatin1String("x"))
            coordinate = &c.x;
        else if (key == QLatin1String("y"))
            coordinate = &c.y;
        else if (key == QLatin1String("w"))
            coordinate = &c.w;
        else if (key == QLatin1String("h"))
            coordinate = &c.h;
        if (coordinate) {
            // toInt gives 0 for text that is not an integer, so "x=abc" passes the range check as
            // 0.
            const int v = value.toInt();
            if (v < -kMaxCoordinate || v > kMaxCoordinate) {
                set_error(error,
                          QStringLiteral("%1 item refused: %2=%3 is out of range").arg(name, key, value));
                return std::nullopt;
            }
            *coordinate = v;
        } else if (key == QLatin1String("value")) {
            c.value = value;
        } else if (key == QLatin1String("border-color")) {
            // A name QColor cannot read gives an invalid colour rather than an error.
            c.border_color = QColor(value);
        } else if (key == QLatin1String("color")) {
            c.color = QColor(value);
        } else if (key == QLatin1String("border-size")) {
            const double v = value.toDouble();
            // A NaN would pass both comparisons, so the isfinite test is what keeps non-finite
            // values out.
            if (!std::isfinite(v) || v < 0 || v > kMaxBorderSize) {
                set_error(error,
                          QStringLiteral("%1 item refused: border-size=%2 is out of range").arg(name, value));
                return std::nullopt;
            }
            c.border_size = v;
        } else if (key == QLatin1String("font-size")) {
            const int v = value.toInt();
            // Zero is allowed and makes draw keep the font's default size.
            if (v < 0 || v > kMaxFontSize) {
                set_error(error,
                          QStringLiteral("%1 item refused: font-size=%2 is out of range").arg(name, value));
                return std::nullopt;
            }
            c.font_size = v;
        } else if (key == QLatin1String("alpha")) {
            const int v = value.toInt();
            // Alpha is a QColor channel, hence 0 to 255; left unset it stays 0 and the F_RECT fill
            // is fully transparent.
            if (v < 0 || v > 255) {
                set_error(error,
                          QStringLiteral("%1 item refused: alpha=%2 is out of range").arg(name, value));
                return std::nullopt;
            }
            c.alpha = v;
        }
    }
    return c;
}

QPair<int, int> ratios(const QSize& reference, const QSize& request)
{
    // Integer division truncates: reference 1920 over request 800 gives 2, not 2.4; over 640 gives
    // 3; a 320 reference over 640 gives 0, raised to 1.
    const auto ratio = [](int ref, int req) {
        if (req <= 0)
            return 1;
        const int r = ref / req;
        return r >= 1 ? r : 1;
    };
    return {ratio(reference.width(), request.width()), ratio(reference.height(), request.height())};
}

void draw(QPainter* painter, const Command& command, const View& view)
{
    // Works on a local copy, so the edge adjustments below never reach the caller's command.
    Command c = command;
    if (c.kind == Kind::Line) {
        // Keeps a line drawn along the last column or row of the display inside it.
        if (view.request.width() > 0) {
            // Compared with the displayed width in overlay units: with a request width of 640, x1
            // = 640 becomes 639. Only one step is taken, so 700 becomes 699.
            if (c.x1 >= view.request.width())
                --c.x1;
            if (c.x2 >= view.request.width())
                --c.x2;
        }
        if (view.request.height() > 0) {
            if (c.y1 >= view.request.height())
                --c.y1;
            if (c.y2 >= view.request.height())
                --c.y2;
        }
    }

    // save and restore bracket every pen, font, brush and transform change, so the painter comes
    // back as it was given.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    if (c.kind == Kind::Text) {
        painter->setPen(c.color);
        QFont font(QStringLiteral("Arial"));
        if (c.font_size > 0)
            font.setPointSize(c.font_size);
        painter->setFont(font);
    } else {
        // A border_size of 0 gives Qt's cosmetic one-pixel pen.
        painter->setPen(
            QPen(QBrush(c.border_color), c.border_size, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    }
    QColor fill = c.color;
    // The alpha replaces whatever alpha the colour carried, and the result is used only for the
    // F_RECT fill.
    fill.setAlpha(c.alpha);

    if (view.zoom_active) {
        // The shapes follow the zoomed picture; the picture's own scaling replaces the ratios.
        painter->scale(view.zoom_level, view.zoom_level);
        painter->translate(-view.zoom_x, -view.zoom_y);
        // Built from the two corners, so x2 below x1 gives a negative width.
        const QRect box(c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);
        switch (c.kind) {
        case Kind::Line:
            painter->drawLine(c.x1, c.y1, c.x2, c.y2);
            break;
        case Kind::Text:
            painter->drawText(c.x, c.y, c.value);
            break;
        case Kind::FilledRect:
            painter->drawRect(box);
            // The fill is painted after the outline, so it covers the outline's inner half.
            painter->fillRect(box, fill);
            break;
        case Kind::OutlinedRect:
            painter->drawRect(box);
            break;
        case Kind::Ellipse:
            // Integer halves: w = 5 puts the left edge at x - 2.
            painter->drawEllipse(QRect(c.x - c.w / 2, c.y - c.h / 2, c.w, c.h));
            break;
        }
    } else {
        const QPair<int, int> r = ratios(view.reference, view.request);
        const double rx = r.first;
        const double ry = r.second;
        switch (c.kind) {
        case Kind::Line:
            painter->drawLine(QLineF(c.x1 / rx, c.y1 / ry, c.x2 / rx, c.y2 / ry));
            break;
        case Kind::Text:
            painter->drawText(QPointF(c.x / rx, c.y / ry), c.value);
            break;
        case Kind::FilledRect: {
            // Only this size is truncated: with rx = 3, x1 = 10 and x2 = 20 the width is 6.67 -
            // 3.33 = 3.33, drawn as 3, while L_RECT keeps 3.33.
            const QRectF box(c.x1 / rx, c.y1 / ry, std::trunc(c.x2 / rx - c.x1 / rx),
                             std::trunc(c.y2 / ry - c.y1 / ry));
            painter->drawRect(box);
            painter->fillRect(box, fill);
            break;
        }
        case Kind::OutlinedRect:
            painter->drawRect(QRectF(c.x1 / rx, c.y1 / ry, c.x2 / rx - c.x1 / rx, c.y2 / ry - c.y1 / ry));
            break;
        case Kind::Ellipse:
            painter->drawEllipse(
                QRectF(c.x / rx - (c.w / rx) * 0.5, c.y / ry - (c.h / ry) * 0.5, c.w / rx, c.h / ry));
            break;
        }
    }
    painter->restore();
}

} // namespace overlay_commands
