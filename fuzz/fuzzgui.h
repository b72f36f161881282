#pragma once

// Readers whose output is drawn need a GUI application: the targets run one off screen,
// with Qt's own messages silenced.

#include "fuzzquiet.h"

#include <QtGlobal>

namespace fuzzgui {

template <class Application> void start(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(fuzzquiet::drop_message);
    static Application app(*argc, *argv);
}

} // namespace fuzzgui
