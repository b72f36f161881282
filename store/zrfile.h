#pragma once

#include "cameranamehash.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QObject>
#include <QRegularExpression>
#include <QString>

class ZRTag;

// The recording folder's shape and the readers and writer of its side files: camera
// lists (current enciphered JSON form and old scrambled text form) and tag files.
// All operations are static; readers never fail loudly, a bad file adds nothing.
//
// Export folder  zrcore_xxxx-xxxx-xxxx-xxxx/
//   day          yyyy-MM-dd/          index.zrnfo, *.zrnfo, hash.json, .zrindex/
//     hour       hhmmss/              <cam>_<yyyyMMdd>_<HHmmss>.zrvideo + .zrseek,
//                                     .zraudio + .zraudioseek, *_preview.jpg,
//                                     *_videopreview.jpg, alarm *.jpg, *.zrtag, *.zrnfo
class ZRFile : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit ZRFile(QObject* parent = nullptr) : QObject(parent) {}

    // Name patterns of the layout, shared by every reader of the folder.
    static const QRegularExpression& export_folder_pattern(); // whole name, any case
    static const QRegularExpression& day_directory_pattern(); // whole name
    static const QRegularExpression& hour_directory_pattern();
    // The names of the recording files and pictures are RecordingName's.

    // Camera lists. Each reader merges into `table`; a number already there keeps its
    // name (the first file read wins).
    static CameraNameHash check_and_parse_nfo_file(const QFileInfo& file, CameraNameHash table);
    static CameraNameHash check_and_parse_nfo_file_old_format(const QFileInfo& file, CameraNameHash table);
    // Writes the table as the day's list (list shape, compact JSON), enciphered and
    // atomically; a failure is only logged and leaves the former file.
    static void create_zrnfo_index_file(const QFileInfo& target, const CameraNameHash& table);
    // The same, unless the day's list already names exactly these cameras (a list that
    // would not change is left as it is) or its directory cannot be written. True when
    // it wrote.
    static bool update_zrnfo_index_file(const QFileInfo& target, const CameraNameHash& table);
    // The cameras that the hour directories' lists `nfos` name and `table` lacks, added
    // to it: the day's own lists keep their names. The lists are read in their current
    // form, or in the old one when the current form names no camera.
    static CameraNameHash add_hour_directory_lists(const QFileInfoList& nfos, CameraNameHash table);
    // The day lists ("index" in the name) of `directory` first; every list of it only
    // when those name no camera.
    static CameraNameHash hash_cameras_list(const QString& directory, CameraNameHash table);

    // The deciphered file as UTF-8 text; a null string when missing, empty or undecipherable.
    static QString read_decrypted_file(const QFileInfo& file);

    // Tag files; the caller owns the returned record.
    // None for an unreadable file or one holding a non-empty "tags" array.
    static ZRTag* check_and_parse_tag_file(const QFileInfo& file);
    // Always a record; an untouched one when nothing could be read.
    static ZRTag* check_and_parse_tag_file_old_format(const QFileInfo& file);

    // The decoded text of one line of an old-form file: the payload between the first
    // and second "_", de-substituted, reversed and Base64-decoded.
    static QString decode_old_format_line(const QString& line);
    static QString decode_old_format_line(const QString& line, const QString& alphabet);

private:
    static QStringList read_text_lines(const QString& path, bool* opened);
    // The cameras of a current-form list's deciphered object merged into `table`.
    static CameraNameHash merge_camera_list(const QFileInfo& file, const QJsonObject& root,
                                            CameraNameHash table);
};
