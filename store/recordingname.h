#pragma once

// The names of a recording's files, read in one place: "<camera>_<yyyyMMdd>_<HHmmss>"
// followed by the kind's suffix (".zrvideo" with its table ".zrseek", ".zraudio" with
// ".zraudioseek") and whether they can be played, and the preview and alarm pictures
// named after them. The directory
// names of the folder (export folder, day, hour) are ZRFile's.

#include <QDate>
#include <QRegularExpression>
#include <QString>
#include <QTime>

class QFileInfo;

class RecordingName
{
public:
    enum class Kind
    {
        None,
        Video,
        VideoSeek,
        Audio,
        AudioSeek,
    };

    RecordingName() = default;
    // A file name or a path (only its last component is read), split at "_": the
    // camera, the day and the start time up to the first "." of the third part. The
    // kind comes from the suffix alone, so a folder named after a suffix changes nothing.
    explicit RecordingName(const QString& file_name, Qt::CaseSensitivity suffix_case = Qt::CaseSensitive);

    // Camera, day and time all present (not checked for digits: see date(), start()).
    bool is_valid() const { return !m_camera.isEmpty() && !m_day.isEmpty() && !m_time.isEmpty(); }
    // The text before the first "_", as written ("03" stays "03"); empty without one.
    const QString& camera() const { return m_camera; }
    // The same of a file name or path, without building the rest.
    static QStringView camera_of(QStringView file_name);
    const QString& day() const { return m_day; }   // "yyyyMMdd" as written
    const QString& time() const { return m_time; } // "HHmmss" as written
    Kind kind() const { return m_kind; }
    // The camera text read as a number; 0 when it is none.
    int camera_number() const { return m_camera.toInt(); }
    // Invalid when the text is not a calendar date or a time of day.
    QDate date() const;
    QTime start() const;

    // "<camera>_<day>_<time><suffix>" with this name's camera and day.
    QString with_time(const QString& time, Kind kind) const;

    // The kind of a file name or path by its suffix; None for anything else.
    static Kind kind_of(const QString& path, Qt::CaseSensitivity suffix_case = Qt::CaseSensitive);
    static QLatin1String suffix(Kind kind);
    // "video" or "audio"; empty for None.
    static QLatin1String kind_word(Kind kind);
    static bool is_audio(Kind kind) { return kind == Kind::Audio || kind == Kind::AudioSeek; }

    // Companion paths of any of a recording's files, beside it; empty when the path is
    // not one. A path that already is the wanted file comes back unchanged.
    static QString seek_table_for(const QString& path, Qt::CaseSensitivity suffix_case = Qt::CaseSensitive);
    static QString data_file_for(const QString& path, Qt::CaseSensitivity suffix_case = Qt::CaseSensitive);
    // The audio data file recorded beside a recording (from any of its four files).
    static QString audio_data_for(const QString& path);
    // Whether a recording (named by any of its files) can be played: its seek table exists and neither
    // file is empty. An empty table leaves nothing to seek to and an empty data file
    // nothing to show, so either one counts as a missing recording.
    static bool is_playable(const QFileInfo& file);

    // Pictures. A preview is named after its recording; an alarm picture carries the
    // camera, the alarm number and "yyyyMMdd_HHmmss". Both are searched anywhere in
    // the name, as recorders add to them ("-thumb" vignettes).
    struct Picture
    {
        bool valid = false;
        QString camera;
        QString alarm; // alarm pictures only
        QString day;   // "yyyyMMdd"
        QString time;  // "HHmmss"
    };
    static Picture preview(const QString& file_name);
    static Picture alarm(const QString& file_name);
    // Whether a picture is a preview by the end of its name (any letter case).
    static bool is_preview_name(const QString& file_name);

    // The patterns themselves, for the few readers that search with them.
    static const QRegularExpression& recording_pattern(); // camera, date, time of a ".zrvideo"
    static const QRegularExpression& preview_pattern();   // camera, date, time
    static const QRegularExpression& alarm_pattern();     // camera, alarm, "yyyyMMdd_HHmmss"

private:
    QString m_camera;
    QString m_day;
    QString m_time;
    Kind m_kind = Kind::None;
};
