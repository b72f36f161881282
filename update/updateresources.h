#pragma once

// Registers the update views and pictures (qrc:/qml/Autoupdate/qml/, qrc:/imgs/update/).
// A static library's resources are registered by hand, once per process.
void init_update_resources();
