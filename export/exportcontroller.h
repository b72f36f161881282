#pragma once

// The view-model of the export popup. The player prepares it from the frame on screen;
// the popup edits camera, stream, range, format, audio, time band and file name, then
// calls doExport, which checks the range against the day's recordings and starts a
// re-encoding export (a row in a transfer window of its own) or a raw copy.

#include "cameranamehash.h"
#include "exportrange.h"

#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class RawExport;
class export_error;
class ff_export;

struct ExportFormat
{
    QString key;
    QString encoder;
    QString extension;
    QString tag;
};

// The five export formats, in the order of the popup's list.
const QList<ExportFormat>& export_format_table();
// The first format whose key the label holds (any letter case); H.264 otherwise.
ExportFormat formatForLabel(const QString& label);

class ExportController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList cameraModel READ cameraModel NOTIFY cameraModelChanged)
    Q_PROPERTY(int cameraIndex READ cameraIndex WRITE setCameraIndex NOTIFY cameraIndexChanged)
    Q_PROPERTY(QStringList streamModel READ streamModel NOTIFY streamModelChanged)
    Q_PROPERTY(int streamIndex READ streamIndex WRITE setStreamIndex NOTIFY streamIndexChanged)
    Q_PROPERTY(QString date READ date NOTIFY dateChanged)
    Q_PROPERTY(QString beginTime READ beginTime WRITE setBeginTime NOTIFY beginTimeChanged)
    Q_PROPERTY(QString endTime READ endTime WRITE setEndTime NOTIFY endTimeChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY rangeChanged)
    Q_PROPERTY(bool rangeValid READ rangeValid NOTIFY rangeChanged)
    Q_PROPERTY(QStringList formatModel READ formatModel CONSTANT)
    Q_PROPERTY(int formatIndex READ formatIndex WRITE setFormatIndex NOTIFY formatIndexChanged)
    Q_PROPERTY(bool audioAvailable READ audioAvailable NOTIFY formatIndexChanged)
    Q_PROPERTY(bool audioEnabled READ audioEnabled WRITE setAudioEnabled NOTIFY audioEnabledChanged)
    Q_PROPERTY(bool overlayEnabled READ overlayEnabled WRITE setOverlayEnabled NOTIFY overlayEnabledChanged)
    Q_PROPERTY(QStringList overlaySizeModel READ overlaySizeModel CONSTANT)
    Q_PROPERTY(
        int overlaySizeIndex READ overlaySizeIndex WRITE setOverlaySizeIndex NOTIFY overlaySizeIndexChanged)
    Q_PROPERTY(QString directory READ directory NOTIFY directoryChanged)
    Q_PROPERTY(QString fileBaseName READ fileBaseName WRITE setFileBaseName NOTIFY fileBaseNameChanged)
    Q_PROPERTY(QString extension READ extension NOTIFY formatIndexChanged)

public:
    explicit ExportController(QObject* parent = nullptr);
    ~ExportController() override;

    // day_recordings: the day's .zrvideo files of every camera; frame_time: the frame on
    // screen, "yyyy-MM-dd HH:mm:ss.zzz".
    void prepare(const QList<QFileInfo>& day_recordings, int camera, const QString& stream,
                 const QString& day_directory, const QString& frame_time);

    QStringList cameraModel() const { return m_camera_labels; }
    int cameraIndex() const { return m_camera_index; }
    void setCameraIndex(int index);
    QStringList streamModel() const { return m_stream_labels; }
    int streamIndex() const { return m_stream_index; }
    void setStreamIndex(int index);
    QString date() const { return m_date; }
    QString beginTime() const { return m_begin_time; }
    void setBeginTime(const QString& time);
    QString endTime() const { return m_end_time; }
    void setEndTime(const QString& time);
    QString durationText() const;
    bool rangeValid() const;
    QStringList formatModel() const;
    int formatIndex() const { return m_format_index; }
    void setFormatIndex(int index);
    bool audioAvailable() const { return format().extension == QLatin1String(".mp4"); }
    bool audioEnabled() const { return m_audio_enabled; }
    void setAudioEnabled(bool enabled);
    bool overlayEnabled() const { return m_overlay_enabled; }
    void setOverlayEnabled(bool enabled);
    QStringList overlaySizeModel() const;
    int overlaySizeIndex() const { return m_overlay_size_index; }
    void setOverlaySizeIndex(int index);
    // The last chosen folder, else Documents, else home.
    QString directory() const;
    QString fileBaseName() const { return m_file_base_name; }
    void setFileBaseName(const QString& name);
    QString extension() const { return format().extension; }

    // directory/base+extension; a typed name is made safe so that it stays in the folder.
    QString outputFilePath() const;
    QString defaultFileBaseName() const;
    // The overlay size word of the chosen size label.
    QString overlaySizeWord() const;
    // The range recording (complete base name) that holds hhmmss; empty when none.
    QString findRangeRecording(const QString& hhmmss, bool begin) const;
    static QString lastSeekTimestamp(const QString& seek_path);

    // A re-encoding export of the range into output_path, configured and not started: the
    // caller (its row) starts it and deletes it once QThread::finished has come, whatever
    // the export's end. audio is taken only by MP4 files.
    ff_export* make_reencoding_export(const ExportRange& range, const QString& output_path,
                                      const QString& encoder, bool overlay_enabled,
                                      const QString& overlay_size, bool audio) const;
    // Starts a raw copy of the range under the directory of output_path. The thread
    // deletes itself when done; its progress, end and failure come out of this object's
    // valueChanged, endingsignal and error.
    RawExport* start_raw_export(const ExportRange& range, const QString& output_path);

public slots:
    void chooseDirectory();
    // True when an export was started.
    bool doExport();

signals:
    void cameraModelChanged();
    void cameraIndexChanged();
    void streamModelChanged();
    void streamIndexChanged();
    void dateChanged();
    void beginTimeChanged();
    void endTimeChanged();
    void rangeChanged();
    void formatIndexChanged();
    void audioEnabledChanged();
    void overlayEnabledChanged();
    void overlaySizeIndexChanged();
    void directoryChanged();
    void fileBaseNameChanged();
    void requestClose();
    void valueChanged(int percent);
    // A raw copy has ended; the player tells the user.
    void endingsignal();
    void error(int code);

private slots:
    void getvalueChanged(int value);
    void getendingsignal();

private:
    ExportFormat format() const;
    void rebuildStreams();
    void refreshFileBaseName();
    int selected_camera() const;

    QList<QFileInfo> m_day_recordings;
    int m_camera_id = -1;
    QString m_stream_id;
    QString m_day_directory;
    QDateTime m_frame_time;
    CameraNameHash m_camera_table;
    QList<QFileInfo> m_range_recordings;
    QStringList m_camera_labels;
    QList<int> m_camera_ids;
    int m_camera_index = 0;
    QStringList m_stream_labels;
    QStringList m_stream_ids;
    int m_stream_index = 0;
    QString m_date;
    QString m_begin_time;
    QString m_end_time;
    int m_format_index = 0;
    bool m_audio_enabled = false;
    bool m_overlay_enabled = true;
    int m_overlay_size_index = 1;
    QString m_file_base_name;
    QString m_stored_directory;
    QString m_settings_organisation = QStringLiteral("ZRCore");
    QString m_settings_application = QStringLiteral("ZRPlayer");
    export_error* m_error_reporter = nullptr;
};
