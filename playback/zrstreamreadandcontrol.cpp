#include "zrstreamreadandcontrol.h"

#include "videodecoder.h"
#include "zrlog.h"
#include "zrseektable.h"

#include <QMetaType>
#include <QTimer>

extern "C" {
#include <libavutil/buffer.h>
}

Q_DECLARE_OPAQUE_POINTER(AVBufferRef*)
Q_DECLARE_METATYPE(AVBufferRef*)

ZRStreamReadAndControl::ZRStreamReadAndControl()
{
    // Queued frame signals carry the buffer reference: the type must be known first.
    static const int buffer_type = qRegisterMetaType<AVBufferRef*>("AVBufferRef*");
    Q_UNUSED(buffer_type);
    next_prefetch = QFuture<QList<ZRFrame>>();
}

ZRStreamReadAndControl::~ZRStreamReadAndControl()
{
    write_log_utf8("[INFO] ZRStream read & control :: destruct");
    next_prefetch.waitForFinished();
    prev_prefetch.waitForFinished();
    if (timer) {
        timer->stop();
        delete timer;
        timer = nullptr;
    }
    delete decoder;
    decoder = nullptr;
}

QList<ZRFrame> ZRStreamReadAndControl::parse_seek_file(const QFileInfo& file, const QString& wanted,
                                                       QString& first_stream)
{
    QList<ZRFrame> result;
    const ZRSeekTable::Pair pair = ZRSeekTable::pair_for(file.filePath());
    if (!pair.is_recording())
        return result;
    QFile table(pair.seek_table);
    if (!table.open(QIODevice::ReadOnly))
        return result;

    const QString prefix = ZRSeekTable::camera_prefix(QFileInfo(pair.seek_table).fileName());
    const QString camera_name = ZRSeekTable::camera_name(prefix, camera_names);
    const bool audio = pair.kind == QLatin1String("audio");
    const bool video = pair.kind == QLatin1String("video");
    const QString video_word = QStringLiteral("video");
    const QString audio_word = QStringLiteral("audio");

    const QByteArray content = table.readAll();
    QStringList streams;
    qint64 running_offset = 0;
    for (const QByteArray& raw : content.split('\n')) {
        const QByteArray bytes = raw.trimmed();
        if (bytes.isEmpty())
            continue;
        const QStringList tokens = QString::fromUtf8(bytes).split(u':');
        if (tokens.isEmpty() || tokens.at(0).isEmpty())
            continue;
        if (!ZRSeekTable::is_valid_timestamp(tokens.at(0)))
            continue;

        ZRFrame entry;
        entry.set_timestamp(tokens.at(0));
        entry.set_kind(pair.kind);
        entry.set_data_file(pair.data_file);
        entry.set_selected(1);
        entry.set_camera_name(camera_name);
        qint64 size = 0;
        if (audio && tokens.size() >= 4) {
            entry.set_stream_id(QString(tokens.at(1)).remove(audio_word));
            entry.set_codec(tokens.at(2));
            size = ZRSeekTable::parse_size(tokens.at(3));
        } else if (video && tokens.size() >= 6) {
            entry.set_stream_id(QString(tokens.at(1)).remove(video_word));
            entry.set_codec(ZRSeekTable::video_codec_name(tokens.at(2)));
            entry.set_extra(tokens.at(3));
            entry.set_keyframe(tokens.at(4));
            size = ZRSeekTable::parse_size(tokens.at(5));
        }
        entry.set_size(ZRSeekTable::entry_size(size));
        const QString stream = entry.stream_id();
        if (!stream.isEmpty() && !streams.contains(stream))
            streams.append(stream);
        entry.set_offset(running_offset);
        // A line that names no size (too few tokens) adds nothing, so later offsets
        // stay the sum of the sizes the lines do give.
        running_offset += ZRSeekTable::offset_step(size);
        if (stream.contains(wanted))
            result.append(entry);
    }

    if (!streams.isEmpty() && !streams.contains(wanted))
        first_stream = QString(streams.first()).remove(video_word).remove(audio_word);
    emit send_available_videostream(streams);
    return result;
}

ZRFrame ZRStreamReadAndControl::read_first_seek_entry(const QString& path, const QString& wanted)
{
    ZRSeekTable::Pair pair = ZRSeekTable::pair_for(path);
    if (!pair.is_recording()) {
        pair.seek_table = path;
        pair.kind = QStringLiteral("video");
    }
    const bool audio = pair.kind == QLatin1String("audio");

    ZRFrame entry;
    entry.set_kind(pair.kind);
    entry.set_size(-1);
    entry.set_offset(-1);
    const QString prefix = ZRSeekTable::camera_prefix(QFileInfo(pair.seek_table).fileName());

    QFile table(pair.seek_table);
    if (!table.open(QIODevice::ReadOnly)) {
        write_log(QStringLiteral(
                      "[ERROR] ZRStream read & control ::  seek reader first frame :: Error Opening Seek "
                      "File ") +
                  pair.seek_table);
        return entry;
    }
    const QString video_word = QStringLiteral("video");
    const QString audio_word = QStringLiteral("audio");
    while (true) {
        const QByteArray line = table.readLine(ZRSeekTable::kMaxLineRead);
        const QStringList tokens = QString::fromUtf8(line.trimmed()).split(u':');
        if (!tokens.isEmpty() && !tokens.at(0).isEmpty() && ZRSeekTable::is_valid_timestamp(tokens.at(0))) {
            if (!prefix.isEmpty()) {
                QString name;
                if (!camera_names.isEmpty())
                    name = camera_names.value(prefix.toInt());
                entry.set_camera_name(name.isEmpty() ? QStringLiteral("CAMERA ") + prefix : name);
            }
            entry.set_timestamp(tokens.at(0));
            entry.set_kind(pair.kind);
            const int count = tokens.size();
            if (audio) {
                if (count > 1)
                    entry.set_stream_id(QString(tokens.at(1)).remove(audio_word));
                if (count > 2)
                    entry.set_codec(tokens.at(2));
                if (count > 3)
                    entry.set_size(ZRSeekTable::entry_size(ZRSeekTable::parse_size(tokens.at(3))));
            } else {
                if (count > 1)
                    entry.set_stream_id(QString(tokens.at(1)).remove(video_word));
                if (count > 2)
                    entry.set_codec(tokens.at(2));
                if (count > 3)
                    entry.set_extra(tokens.at(3));
                if (count > 4)
                    entry.set_keyframe(tokens.at(4));
                if (count > 5)
                    entry.set_size(ZRSeekTable::entry_size(ZRSeekTable::parse_size(tokens.at(5))));
            }
            entry.set_data_file(path);
            if (entry.stream_id().contains(wanted))
                return entry;
        }
        if (table.atEnd() || paused.load())
            break;
    }
    return entry;
}
