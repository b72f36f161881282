#pragma once

// The day catalogue's reading of an export folder: its day directories, a day's
// cameras from the camera lists, and a day's files from the day index (trusted only
// while its stored digest matches a fresh snapshot of the day). Reads only its
// arguments and the folder, so the camera query can run on a pool thread; the player
// controller keeps what the views read and decides about rebuilding an index.

#include "cameranamehash.h"
#include "dayfiles.h"

#include <QFileInfo>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>

// The answer of one camera query.
struct CameraQueryResult
{
    CameraNameHash cameras;
    DayFiles files;
    QStringList camera_names;
    QString error;
    // The day's index was stale or missing: its files are not in the answer unless
    // the query was told to read them anyway.
    bool index_stale = false;
};
Q_DECLARE_METATYPE(CameraQueryResult)

class ZRDayCatalogue
{
public:
    // The folder's sub-directories named by a valid "yyyy-MM-dd" date, by name; *listed
    // (when given) tells whether the folder listed any directory at all.
    static QList<QFileInfo> day_directories(const QString& folder, bool* listed = nullptr);

    // The cameras and files of `date` in `folder`. With use_stale_index, a stale index
    // still gives the files it holds (and a missing one the day's own listing), for a
    // day whose rebuild failed.
    static CameraQueryResult cameras_for_date(const QString& date, const QString& folder,
                                              bool use_stale_index = false,
                                              const std::atomic_bool* cancel = nullptr);
    // Fills `day` from the day index; false when the index is stale or missing (then
    // `day` stays empty unless use_stale_index).
    static bool day_files(const QString& day_directory, DayFiles& day, bool use_stale_index = false,
                          const std::atomic_bool* cancel = nullptr);

    // The "*.zrnfo" files of every sub-directory.
    static QFileInfoList zrnfo_with_multiple_directory(const QString& directory);
    // -1 for an empty text, 1 when the directory holds no recording, else 0.
    static int check_timeline_type(const QString& directory);
};
