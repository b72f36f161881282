#pragma once

// The rendering hint, kept in a small file of the per-user directory beside the log
// rather than in the settings store.

#include <QString>

QString render_backend_conf_path();
// The file's text without surrounding white space; empty when there is no file.
QString get_render_hint();
void set_render_hint(const QString& hint);
