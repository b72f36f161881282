#include "startup.h"

#include "crashcapture.h"
#include "crashfilechecker.h"
#include "http_singleton.h"
#include "trustedexecutable.h"
#include "zrlogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const ZRLogger logger(QStringLiteral("MAIN"));

// The handler gets ptrace rights over the program: one that someone else could have put
// in place is not run. A handler copied or installed beside the program belongs with it
// and comes first. A copy of the program alone, placed in an export folder so that it
// opens that folder, falls back on the handler built with it, while that build is there.
QStringList crash_handler_candidates()
{
    QStringList candidates;
    for (const QString& path : {QCoreApplication::applicationDirPath() + QStringLiteral("/crashpad_handler"),
                                QStringLiteral(ZR_BUILT_CRASH_HANDLER)}) {
        if (!QFileInfo::exists(path))
            continue;
        const QString why_not = why_not_trusted(path, ::geteuid());
        const QString canonical = canonical_path(path);
        if (!why_not.isEmpty())
            logger.warn(QStringLiteral("crash handler not run :: ") + path + QStringLiteral(" :: ") +
                        why_not);
        else if (!candidates.contains(canonical))
            candidates << canonical; // checked through its links: run what was checked
    }
    return candidates;
}
} // namespace

void start_crash_handler()
{
    Http_singleton* config = Http_singleton::instance();
    const QString database = crash_database_path();
    const QString metrics = QDir(database).filePath(QStringLiteral("metrics"));
    QDir().mkpath(database);
    QDir().mkpath(metrics);

    // "started" means that the handler process runs, can read this process and write to
    // the database, and that the signal handlers that call it are in place.
    bool started = false;
    for (const QString& handler : crash_handler_candidates()) {
        started = CrashCapture::start(handler, database,
                                      {{QStringLiteral("product"), config->product_name()},
                                       {QStringLiteral("version"), config->version()}});
        if (started)
            break;
        logger.warn(QStringLiteral("crash handler did not start :: ") + handler);
    }
    logger.info(started ? QStringLiteral("crashpad started") : QStringLiteral("failed to start crashpad"));
}

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int)
{
    // Only async-signal-safe work here: the event loop reads the byte and quits.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}
} // namespace

void install_quit_on_signal()
{
    if (g_signal_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier]() {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
        notifier->setEnabled(false);
        logger.info(QStringLiteral("quit requested"));
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
