#pragma once

// A label that paints a text too wide for it as its beginning and an ellipsis, while
// text() keeps the whole text (a queue row's long paths stay readable in tooltips and
// copies).

#include <QLabel>

class SqueezeLabel : public QLabel
{
    Q_OBJECT

public:
    explicit SqueezeLabel(QWidget* parent = nullptr);

    // The text as it is painted at the label's current width.
    QString painted_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
