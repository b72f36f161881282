#pragma once

// One chosen range of one camera, as both kinds of export take it: the recordings that
// cover it and its bounds within their day.

#include "cameranamehash.h"

#include <QFileInfo>
#include <QList>
#include <QString>

struct ExportRange
{
    QList<QFileInfo> files; // the selected recordings (.zrvideo), in time order
    QString begin;          // "HHmmss"
    QString end;            // "HHmmss"
    QString stream;         // the stream number, as the seek tables write it after "video"
    CameraNameHash cameras; // names for the time band
};
