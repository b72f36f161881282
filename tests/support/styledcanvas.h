#pragma once

// A player canvas inside a parent with a style sheet, as the main window holds it: the
// benchmarks measure paint and hand-over in that setting, not on a bare widget.

#include "canvas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace zrbench {

struct StyledCanvas
{
    QWidget parent;
    Canvas* canvas = nullptr;

    StyledCanvas()
    {
        parent.setStyleSheet(QStringLiteral("background-color:black"));
        auto* layout = new QVBoxLayout(&parent);
        layout->setContentsMargins(0, 0, 0, 0);
        canvas = new Canvas(&parent);
        layout->addWidget(canvas);
        canvas->setStream_start(false);
        canvas->set_player_mode();
        canvas->set_keep_aspect_ratio(true);
    }

    // Shown at that size and waited for (at most 5 s) until the window system exposes it.
    void show(QSize size)
    {
        parent.resize(size);
        parent.show();
        QElapsedTimer exposed;
        exposed.start();
        while (!(parent.windowHandle() && parent.windowHandle()->isExposed()) && exposed.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        canvas->setStream_start(true);
    }
};

} // namespace zrbench
