#pragma once

#include <QHash>
#include <QString>

// Camera number to display name, filled from a day's camera lists. A value type
// with shared contents: copies are cheap and independent. Empty means no names known.
using CameraNameHash = QHash<int, QString>;
