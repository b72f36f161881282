/*
 * Each header line is lower-cased and searched for a 200, a content type and a date. Each value
 * found replaces the last one kept. Once all three have been seen, header_found turns true.
 * Nothing in this file resets it or the status flag.
 */
#include "http_header_parser.h"

#include "zrlogger.h"

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("HTTP header parser"));
    return log;
}

// Removes the name and every CRLF wherever they occur in the lower-cased line, so "content-type:
// audio/aac\r\n" gives "audio/aac".
QString value_of(const QString& lower, const QString& name)
{
    QString value = lower;
    value.remove(name);
    value.remove(QStringLiteral("\r\n"));
    return value;
}

} // namespace

void Http_header_parser::parse(const QString& line)
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("header data :: ") + line);
    if (!line.isEmpty() && line.contains(QLatin1String("200")))
        m_status_ok = true;
    const QString lower = line.toLower();
    const QString content_type = QStringLiteral("content-type: ");
    if (lower.contains(content_type)) {
        m_content_type = value_of(lower, content_type);
        log.info(QStringLiteral("content type found ") + m_content_type);
    }
    const QString date = QStringLiteral("date: ");
    if (lower.contains(date)) {
        m_date = value_of(lower, date);
        log.info(QStringLiteral("date found ") + m_date);
    }
    if (m_status_ok && !m_content_type.isEmpty() && !m_date.isEmpty()) {
        log.info(QStringLiteral("set header found "));
        m_header_found = true;
    }
}
