#pragma once

// Readers whose output is drawn need a GUI application: the targets run one off screen,
// with Qt's own messages silenced.

#include <QString>
#include <QtGlobal>

namespace fuzzgui {

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

template <class Application> void start(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    static Application app(*argc, *argv);
}

} // namespace fuzzgui
