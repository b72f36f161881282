#pragma once

#include <QObject>
#include <QString>

// One tag (a marker on a camera's recording) as read from a tag file. Every setter
// clears the untouched flag, so that a record on which nothing was ever set can be
// told apart from one whose fields happen to be empty.
class ZRTag : public QObject
{
    Q_OBJECT

public:
    explicit ZRTag(QObject* parent = nullptr) : QObject(parent) {}

    QString tag_id() const { return m_tag_id; }
    QString tag_datetime() const { return m_tag_datetime; }
    QString tag_cam_id() const { return m_tag_cam_id; }
    QString tag_user_id() const { return m_tag_user_id; }
    QString tag_name() const { return m_tag_name; }
    QString tag_created_at() const { return m_tag_created_at; }
    QString tag_description() const { return m_tag_description; }
    QString file_encoded_at() const { return m_file_encoded_at; }
    bool is_untouched() const { return m_untouched; }

    void set_tag_id(const QString& value);
    void set_tag_datetime(const QString& value);
    void set_tag_cam_id(const QString& value);
    void set_tag_user_id(const QString& value);
    void set_tag_name(const QString& value);
    void set_tag_created_at(const QString& value);
    void set_tag_description(const QString& value);
    void set_file_encoded_at(const QString& value);

private:
    QString m_tag_id;
    QString m_tag_datetime;
    QString m_tag_cam_id;
    QString m_tag_user_id;
    QString m_tag_name;
    QString m_tag_created_at;
    QString m_tag_description;
    QString m_file_encoded_at;
    bool m_untouched = true;
};
