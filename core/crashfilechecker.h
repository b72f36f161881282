#pragma once

// The start-up look into the crash database: the newest dump is offered for sending,
// the others go, each with its ".meta" companion.

#include <QObject>
#include <QString>

// The crash database under the per-user directory.
QString crash_database_path();

// Keeps the newest dump outside "new" folders and opens the report dialog for it;
// deletes every dump instead when the configuration asks for it.
void check_crash_reports();

// Deletes the ".meta" companion of a dump whose name ends in ".dmp", in any case.
void remove_meta_twin(const QString& dump_path);

// Shows the report dialog for a dump, on top of the other windows and not modal.
void open_report_dialog(const QString& dump_file_name, const QString& dump_path);

class CrashFileChecker : public QObject
{
    Q_OBJECT

public:
    CrashFileChecker() = default;
};
