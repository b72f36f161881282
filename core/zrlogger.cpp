#include "zrlogger.h"

#include "zrlog.h"

#include <utility>

ZRLogger::ZRLogger(QString component) : m_component(std::move(component)) {}

QString ZRLogger::line(const char* level, const QString& text) const
{
    return QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] ") + m_component + QStringLiteral(" :: ") +
           text;
}

void ZRLogger::info(const QString& text) const { write_log(line("INFO", text)); }
void ZRLogger::warn(const QString& text) const { write_log(line("WARN", text)); }
void ZRLogger::error(const QString& text) const { write_log(line("ERROR", text)); }
void ZRLogger::debug(const QString& text) const { write_log(line("DEBUG", text)); }
