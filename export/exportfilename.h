#pragma once

// The names export files get. Camera names come from the recording folder's camera lists,
// which are outside input: nothing in them may change where a file is written.

#include <QString>

// text with path separators (and the drive or stream separator ':') turned into '-', runs
// of dots shortened to one and control characters left out.
QString export_safe_name_part(const QString& text);

// "<camera>_<date>_<HHmmss>_<tag>", plus "_S<stream>" when a stream is given: the camera
// label without its spaces and made safe, the begin time "HH:mm:ss" written "HHmmss"
// (empty when it does not read).
QString export_default_base_name(const QString& camera_label, const QString& date, const QString& begin,
                                 const QString& tag, const QString& stream = QString());
