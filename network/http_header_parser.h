#pragma once

// Reads the header lines of a live-audio reply one at a time and says when it has seen
// what playing needs: a status line with 200, a content type and a date. Values are
// kept in lower case. Used on the thread of the transfer that feeds it.

#include <QObject>
#include <QString>

class Http_header_parser : public QObject
{
    Q_OBJECT

public:
    Http_header_parser() = default;
    ~Http_header_parser() override = default;

    // One header line as libcurl hands it over, line end included or not.
    void parse(const QString& line);

    QString content_type() const { return m_content_type; }
    QString date() const { return m_date; }
    bool status_ok() const { return m_status_ok; }
    bool header_found() const { return m_header_found; }

private:
    QString m_content_type;
    QString m_date;
    bool m_status_ok = false;
    bool m_header_found = false;
};
