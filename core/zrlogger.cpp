/*
 * Builds "[LEVEL] component separator text" lines and passes them to write_log, one public method
 * per level tag. Each first checks the log level, so no line is built while logging is off.
 */
#include "zrlogger.h"

#include "zrlog.h"

#include <utility>

ZRLogger::ZRLogger(QString component, QString separator)
    : m_component(std::move(component)), m_separator(std::move(separator))
{
}

QString ZRLogger::line(const char* level, const QString& text) const
{
    // Level "INFO", component "Snapshot" and separator ": " give "[INFO] Snapshot: text".
    return QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] ") + m_component + m_separator + text;
}

void ZRLogger::write(const char* level, const QString& text) const
{
    // The gate first: a line that is not written is not built either.
    if (get_log_level(log_level()) < 1)
        return;
    write_log(line(level, text));
}

void ZRLogger::info(const QString& text) const
{
    write("INFO", text);
}
void ZRLogger::warn(const QString& text) const
{
    write("WARN", text);
}
void ZRLogger::error(const QString& text) const
{
    write("ERROR", text);
}
void ZRLogger::debug(const QString& text) const
{
    write("DEBUG", text);
}
void ZRLogger::warning(const QString& text) const
{
    write("WARNING", text);
}
