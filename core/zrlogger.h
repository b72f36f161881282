#pragma once

// One logger per component. Each writes whole "[LEVEL] Component :: text" messages
// through write_log, so stamping, masking and the verbosity gate stay in the log
// facility. Keep one instance per component (a function-local static or a member)
// and never build the prefix by hand.

#include <QString>

class ZRLogger
{
public:
    // A few components write their lines with another separator than " :: " (such as
    // "[INFO] Snapshot: ..."): they give it here, so that their lines keep their form.
    explicit ZRLogger(QString component, QString separator = QStringLiteral(" :: "));

    const QString& component() const { return m_component; }

    void info(const QString& text) const;
    void warn(const QString& text) const;
    void error(const QString& text) const;
    void debug(const QString& text) const;
    // The "[WARNING]" tag that a few lines carry instead of "[WARN]".
    void warning(const QString& text) const;

    // The message exactly as it is written, for the few places that hand a
    // finished line to someone else (a signal, a test expectation).
    QString line(const char* level, const QString& text) const;

private:
    void write(const char* level, const QString& text) const;

    QString m_component;
    QString m_separator;
};
