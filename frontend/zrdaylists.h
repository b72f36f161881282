#pragma once

// What the views draw of the selected camera's day, derived from the day's file lists:
// recording starts, alarms, tags, previews. Pure functions of their arguments, so the
// controller's answers and the timeline's data cannot drift apart.

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace ZRDayLists {

// Whether the last path component names an export folder (any letter case).
bool is_zrcore_directory(const QString& directory);

// The selected camera's recordings of the selected day, in list order.
QList<QFileInfo> camera_video_files(const QList<QFileInfo>& videos, const QString& selected_date,
                                    int camera_id);
// Start of each of those recordings, from its own name, in milliseconds since midnight.
QList<qint64> timestamps(const QList<QFileInfo>& videos, const QString& selected_date, int camera_id);
// Alarm records (image and vignette of one alarm grouped), ordered by name.
QVariantList alarms(const QList<QFileInfo>& alarm_files, int camera_id);
// Path of the vignette of the camera's alarm at "yyyyMMddHHmmss"; empty when none.
QString alarm_thumbnail_path(const QList<QFileInfo>& alarm_files, int camera_id, const QString& datetime);
// Tag records of the camera, from tag files in the current form or the older one.
QVariantList tags(const QList<QFileInfo>& tag_files, int camera_id);
// Preview records of the camera.
QVariantList previews(const QList<QFileInfo>& preview_files, int camera_id);
bool file_list_contains(const QList<QFileInfo>& files, const QString& name);

} // namespace ZRDayLists
