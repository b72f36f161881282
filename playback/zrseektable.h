#pragma once

// The format rules of seek tables and their data files, in one place: which files
// pair up, how a line's time stamp, codec, size and camera read, and whether a packet
// can be read from its data file. Every reader of tables goes through these.

#include "cameranamehash.h"
#include "zrframe.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

class ZRSeekTable
{
public:
    struct Pair
    {
        QString seek_table;
        QString data_file;
        QString kind; // "video" or "audio"; empty when the path is no recording
        bool is_recording() const { return !kind.isEmpty(); }
    };

    // The seek table and data file of any of a recording's four files, by the names'
    // own rules (RecordingName); empty when the path is no recording.
    static Pair pair_for(const QString& path);

    // Reads "yyyyMMddHHmmsszzz". Valid when its fields form a calendar date and time,
    // whether or not that local time exists (the hour skipped in spring does not).
    static bool parse_timestamp(const QString& text, QDate* date, QTime* time);
    static bool is_valid_timestamp(const QString& text);
    // Milliseconds since the epoch of a local time stamp, -1 when it does not parse. A
    // time inside the spring-forward gap is read with the offset in force just before it.
    static qint64 timestamp_to_ms(const QString& text);
    static qint64 local_to_ms(const QDate& date, const QTime& time);

    // The decoder name for a video line's codec token.
    static QString video_codec_name(const QString& token);

    // A decimal size, surrounding blanks ignored; 0 when it is not a number.
    static qint64 parse_size(const QString& token);
    // The size an entry keeps: sizes a packet cannot have (negative, above 2 GiB) become -1.
    static int entry_size(qint64 size);
    // What a line adds to the running offset: never a negative amount.
    static qint64 offset_step(qint64 size) { return size > 0 ? size : 0; }

    // The camera number text: the seek table's file name before its first "_", or the
    // whole name when it has none.
    static QString camera_prefix(const QString& file_name);
    // "CAMERA <prefix>" unless the table names the camera; empty for an empty prefix.
    static QString camera_name(const QString& prefix, const CameraNameHash& names);

    // The fields of a line after its time stamp ("stream:codec:size" for audio,
    // "stream:codec:extra:key:size" for video), read into entry one by one: a line cut
    // short sets only those it has. The stream keeps its number without the type word.
    // Returns whether the line had them all; *size is then the size as written.
    static bool read_fields(const QStringList& tokens, bool audio, ZRFrame* entry, qint64* size);
    // How many tokens, time stamp included, a whole line has.
    static int field_count(bool audio) { return audio ? 4 : 6; }

    static bool keyframe_first_char(const QString& flag) { return !flag.isEmpty() && flag.at(0) == u'1'; }
    static bool keyframe_contains(const QString& flag) { return flag.contains(u'1'); }

    // Whether an entry's packet lies wholly inside a data file of the given size. A
    // table is outside input: its sizes and offsets must not drive a wild allocation
    // or a read past the file.
    static bool packet_fits(const ZRFrame& entry, qint64 file_size);
    // Reads an entry's packet from its data file; false (with a log line naming the
    // component) when the file does not open or the packet does not fit in it. With
    // up_to_end, a packet that starts inside the file and runs past its end (a data file
    // cut short, even inside its only block) gives the bytes that are there: the read is
    // bounded by the file, whatever size the entry claims.
    static bool read_packet(const ZRFrame& entry, QByteArray* out, const QString& component,
                            bool up_to_end = false);

    static constexpr int kMaxLineRead = 512; // line reads of at most 511 bytes

    // The search for a stream's first entry, one table line at a time. The table is the
    // one paired with the path given, or that path itself read as a video table when it
    // is no recording. Opening the table, logging and when to stop stay with the caller.
    class FirstEntryScan
    {
    public:
        explicit FirstEntryScan(const QString& path);
        const QString& table() const { return m_pair.seek_table; }
        // Until a line fills them, the entry has the table's kind and no size or offset.
        const ZRFrame& entry() const { return m_entry; }
        // A line with a valid time stamp is read into the entry (camera name, time stamp,
        // the fields it has, the size only when it has them all, data_file); returns
        // whether that entry's stream contains wanted. Other lines leave it alone.
        bool take(const QByteArray& line, const QString& wanted, const CameraNameHash& names,
                  const QString& data_file);

    private:
        Pair m_pair;
        bool m_audio = false;
        QString m_prefix;
        ZRFrame m_entry;
    };
};
