// Logs once from main and once more while the program's static objects are being
// destroyed, as a component's destructor may; the log suite reads the file it leaves.

#include "zrlog.h"

#include <QDir>

namespace {

struct LogsAtExit
{
    // Built before main, so destroyed after every static that the first message built.
    ~LogsAtExit() { write_log(QStringLiteral("[INFO] Exit :: GET /cgi?password=hunter2 at exit")); }
};
LogsAtExit logs_at_exit;

} // namespace

int main()
{
    QDir(QDir::homePath()).mkpath(QStringLiteral(".ZRPlayer"));
    set_log_level(log_level(), 1);
    install_message_handler();
    write_log(QStringLiteral("[INFO] Exit :: GET /cgi?password=hunter2 in main"));
    return 0;
}
