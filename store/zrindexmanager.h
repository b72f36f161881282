#pragma once

// The per-day index ".zrindex/<day>/zrvideoindex.json" in the export folder: the
// day's recordings, alarm pictures, tags, audio and previews, with the day's
// directory-snapshot digest under "last_modified" so that a reader can tell
// whether the index still describes the day. Used on a worker thread by the
// index controller and synchronously by the front-end; holds no state.

#include "dayfiles.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

class ZRIndexManager : public QObject
{
    Q_OBJECT

public:
    explicit ZRIndexManager(QObject* parent = nullptr);

    void parse_informations_with_multiple_directory(const QString& root_directory, QFileInfoList* videos,
                                                    QFileInfoList* alarms, QFileInfoList* tags,
                                                    QFileInfoList* audios, QFileInfoList* previews,
                                                    QFileInfoList* nfos);
    void parse_informations_with_multiple_directory(const QString& root_directory, DayFiles* day,
                                                    QFileInfoList* nfos);
    void regenerate_zrnfo_index_with_filelist(const QString& root_directory, const QFileInfoList& nfos);
    bool create_zrindexfile(const QString& root_directory, const QFileInfoList& videos,
                            const QFileInfoList& alarms, const QFileInfoList& tags,
                            const QFileInfoList& audios, const QFileInfoList& previews);
    bool create_zrindexfile(const QString& root_directory, const DayFiles& day);
    bool writeDayIndexJson(const QFileInfo& day, const QByteArray& json, QString* written_path = nullptr);
    // Appends the indexed files to the lists, rebased onto the day directory when
    // the export folder has moved. Only regular files inside the day are given.
    void get_value_from_indexfile(const QString& root_directory, QFileInfoList* videos, QFileInfoList* alarms,
                                  QFileInfoList* tags, QFileInfoList* audios, QFileInfoList* previews);
    void get_value_from_indexfile(const QString& root_directory, DayFiles* day);
    QString get_zrvideo_indexfile_lastmodified_hash(const QFileInfo& day);
    QFileInfoList zrnfo_with_multiple_directory(const QString& root_directory);

    void regenerate_zrnfo_index_for_directory(const QString& root_directory);
    QString generate_directory_snapshot(const QString& path);
    QFileInfoList get_available_dates_from_index(const QFileInfo& day);
    void parse_informations_in_directory(const QString& directory, QFileInfoList* videos,
                                         QFileInfoList* alarms, QFileInfoList* tags, QFileInfoList* audios,
                                         QFileInfoList* previews);
    void parse_informations_in_directory(const QString& directory, DayFiles* day);

    static bool resolve_day_directory(const QFileInfo& entry, QString* export_name, QString* day_name,
                                      QString* export_path);
    static QString index_file_path(const QFileInfo& day);
    static bool is_under_path(const QString& path, const QString& base, Qt::CaseSensitivity sensitivity);

signals:
    void success();
    void finished();
    void errorOccurred(const QString& message);

public slots:
    void background_generation(const QString& root_directory);
};
