#pragma once

// The program's one log facility. Every component passes a complete message
// ("[INFO] Component :: text"); the message handler stamps, masks and writes
// every message of the process to standard error and to the log file.

#include <QString>
#include <QtGlobal>

int* log_level();
int get_log_level(int* level);
void set_log_level(int* level, int value);
void reset_log_level(int* level);

void write_log(const QString& message);
void write_log_utf8(const char* message);
void write_log_tagged(const QString& tag, const QString& text);
void log_return_code_error(int return_code, const QString& error_code, const QString& error_message);
void write_log_forward(const QString& message);
void write_log_forward_alt(const QString& message);

void install_message_handler();
void log_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
QString redact_log_message(const QString& text);
QString log_file_path();
// Empties the log file in place under the facility's lock and starts its byte count
// again, so that the size limit keeps measuring what the file really holds.
void clear_log_file();

// Past this many bytes the log file is emptied in place.
constexpr qint64 kLogFileLimit = 15000000;
