#pragma once

// One file of a multi-file download: where it comes from, where it goes, and what the
// row learnt of it (its SHA-256). A plain value; the row's lists hold copies.

#include <QString>

struct DownloadRowInfo
{
    QString file_name;   // last component of the local path
    QString size;        // KiB expected, decimal; may be empty
    QString url;         // on the recorder, query included
    QString local_path;  // absolute
    QString root_folder; // the recording folder ("zrcore_...") that holds the file
    QString sha256;      // lower-case hexadecimal of the saved file, or the recorder's
    QString day;         // yyyy-MM-dd folder of the local path
    QString time;        // hhmmss folder of the local path

    // The record of a local file, with its recording folder, day and time read from the
    // folders of its path when it lies in a recording folder.
    static DownloadRowInfo from_local_path(const QString& path);
};
