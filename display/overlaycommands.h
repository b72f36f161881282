#pragma once

// Drawing commands a recorder attaches to the pictures of a live stream: a text such as
// "LINE{x1=10;y1=20;x2=100;y2=20;border-color=red;border-size=2}:TEXT{x=5;y=30;value=Hi}"
// whose items are lines, texts and rectangles or ellipses over the picture. The text
// comes from the recorder, so reading it is bounded: an oversized text or item is
// refused whole with a reason for the log, never drawn in part.

#include <QColor>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;

namespace overlay_commands {

// Longest overlay text read, and most items drawn from it.
constexpr int kMaxTextLength = 16 * 1024;
constexpr int kMaxItems = 256;
// Values beyond these are no drawing a recorder means: a font or pen this large would
// only make the painter allocate and stroke for nothing.
constexpr int kMaxCoordinate = 100000;
constexpr int kMaxFontSize = 400;
constexpr double kMaxBorderSize = 100.0;

enum class Kind
{
    Line,
    Text,
    FilledRect,
    OutlinedRect,
    Ellipse
};

struct Command
{
    Kind kind = Kind::Line;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0; // LINE, F_RECT, L_RECT
    int x = 0, y = 0, w = 0, h = 0;     // TEXT (x, y), L_CIRC (centre, size)
    QString value;                      // TEXT
    QColor border_color;                // invalid when absent or not a colour name
    double border_size = 0;
    QColor color; // TEXT pen, F_RECT fill
    int font_size = 0;
    int alpha = 0; // F_RECT fill alpha
};

// One item of the text: NAME and PARAMS.
using Item = QPair<QString, QString>;

// Splits an overlay text into items. The stored text is normalised as the display keeps
// it (a leading space dropped, a lone item given its ":"), so *text may change. An
// oversized text gives no items and sets *error.
QList<Item> split_items(QString* text, QString* error = nullptr);

// The command of one item, or nothing: an unknown name, a pair without "=" (the whole
// item is then dropped) or a value out of range (with *error set).
std::optional<Command> parse_command(const QString& name, const QString& params, QString* error = nullptr);

// How the picture is shown, for turning overlay coordinates into widget coordinates.
struct View
{
    QSize reference; // the frame the coordinates are given in
    QSize request;   // the size the frame is displayed at; empty when never set
    bool zoom_active = false;
    int zoom_level = 0;
    double zoom_x = 0, zoom_y = 0;
};

// Integer ratios of the reference size to the displayed size. A size never set, or a
// frame smaller than its display (which would give 0), counts as 1: coordinates are
// then drawn as they stand rather than divided by zero.
QPair<int, int> ratios(const QSize& reference, const QSize& request);

void draw(QPainter* painter, const Command& command, const View& view);

} // namespace overlay_commands
