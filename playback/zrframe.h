#pragma once

// One entry of a recording's seek table: where one packet of one stream lies in the
// data file, with its time stamp, codec and key-frame flag. A plain value.

#include <QString>
#include <QtGlobal>

class ZRFrame
{
public:
    QString timestamp() const { return m_timestamp; }
    void set_timestamp(const QString& value) { m_timestamp = value; }
    QString stream_id() const { return m_stream_id; }
    void set_stream_id(const QString& value) { m_stream_id = value; }
    QString codec() const { return m_codec; }
    void set_codec(const QString& value) { m_codec = value; }
    QString extra() const { return m_extra; }
    void set_extra(const QString& value) { m_extra = value; }
    QString keyframe() const { return m_keyframe; }
    void set_keyframe(const QString& value) { m_keyframe = value; }
    QString data_file() const { return m_data_file; }
    void set_data_file(const QString& value) { m_data_file = value; }
    QString camera_name() const { return m_camera_name; }
    void set_camera_name(const QString& value) { m_camera_name = value; }
    QString kind() const { return m_kind; }
    void set_kind(const QString& value) { m_kind = value; }
    int selected() const { return m_selected; }
    void set_selected(int value) { m_selected = value; }
    // Negative when the table gave a size that no packet can have; readers refuse it.
    int size() const { return m_size; }
    void set_size(int value) { m_size = value; }
    // 64-bit: the running sum of a long table must not wrap.
    qint64 offset() const { return m_offset; }
    void set_offset(qint64 value) { m_offset = value; }

private:
    QString m_timestamp;
    QString m_stream_id;
    QString m_codec;
    QString m_extra;
    QString m_keyframe;
    QString m_data_file;
    QString m_camera_name;
    QString m_kind;
    int m_selected = 0;
    int m_size = 0;
    qint64 m_offset = 0;
};
