#include "startup.h"

#include "crashcapture.h"
#include "crashfilechecker.h"
#include "http_singleton.h"
#include "sealedexecutable.h"
#include "zrlogger.h"

// Written by the build once the handler is linked: its path, size and SHA-256.
#include "builtcrashhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const ZRLogger logger(QStringLiteral("MAIN"));

// The handler gets ptrace rights over the program, so only the one built with it is run:
// a candidate is read once into a sealed copy, and that copy runs when its bytes are
// the built handler's. Where it lies, who owns it and its mode say nothing on a USB
// drive's file system, where every file shows as the user's own. A handler copied
// beside the program comes first. A copy of the program alone, placed in an export
// folder so that it opens that folder, falls back on the handler of its build, while
// that build is there and unchanged.
const QString kBuiltHandler = QStringLiteral(ZR_BUILT_CRASH_HANDLER);
const QString kBuiltSha256 = QStringLiteral(ZR_BUILT_CRASH_HANDLER_SHA256);
constexpr qint64 kBuiltSize = ZR_BUILT_CRASH_HANDLER_SIZE;

// Why the candidate may not run, or empty.
QString why_not_ours(const SealedExecutable& handler)
{
    const QString not_ours = QStringLiteral("not the handler built with this program: ");
    if (handler.size() >= 0 && handler.size() != kBuiltSize)
        return not_ours + QStringLiteral("%1 bytes, where the one built with it (%2) had %3")
                              .arg(handler.size())
                              .arg(kBuiltHandler)
                              .arg(kBuiltSize);
    if (!handler.is_valid())
        return handler.error();
    if (handler.sha256() != kBuiltSha256)
        return not_ours + QStringLiteral("SHA-256 %1, where the one built with it (%2) had %3")
                              .arg(handler.sha256(), kBuiltHandler, kBuiltSha256);
    return QString();
}

// The file a candidate names, its links resolved; empty, with why_not set, when it names
// none that can be reached.
QString resolve(const QString& path, QString& why_not)
{
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved))
        return QFile::decodeName(resolved);
    const int error = errno;
    const QString target = QFile::symLinkTarget(path);
    if (error != ENOENT)
        why_not = QStringLiteral("cannot be reached: ") + qt_error_string(error);
    else if (!target.isEmpty())
        why_not = QStringLiteral("a link to ") + target + QStringLiteral(", which does not exist");
    else
        why_not = QStringLiteral("does not exist");
    return QString();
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
    QStringList tried;
    // Each path looked at and why it was passed over: a copy of the program whose build
    // folder was moved away would otherwise run without crash capture and not say why.
    QStringList passed_over;
    for (const QString& path :
         {QCoreApplication::applicationDirPath() + QStringLiteral("/crashpad_handler"), kBuiltHandler}) {
        QString unreachable;
        const QString file = resolve(path, unreachable);
        if (file.isEmpty()) {
            passed_over << path + QStringLiteral(" (") + unreachable + QLatin1Char(')');
            continue;
        }
        // Run from the build, the program has its handler beside it: one file, tried once.
        if (tried.contains(file))
            continue;
        tried << file;
        const SealedExecutable handler = SealedExecutable::load(path, kBuiltSize);
        const QString why_not = why_not_ours(handler);
        if (!why_not.isEmpty()) {
            logger.warn(QStringLiteral("crash handler not run :: ") + path + QStringLiteral(" :: ") +
                        why_not);
            passed_over << path + QStringLiteral(" (") + why_not + QLatin1Char(')');
            continue;
        }
        QString why_not_started;
        started = CrashCapture::start(handler, database,
                                      {{QStringLiteral("product"), config->product_name()},
                                       {QStringLiteral("version"), config->version()}},
                                      &why_not_started);
        if (started)
            break;
        logger.warn(QStringLiteral("crash handler did not start :: ") + path + QStringLiteral(" :: ") +
                    why_not_started);
        passed_over << path + QStringLiteral(" (") + why_not_started + QLatin1Char(')');
    }
    if (!started)
        logger.warn(QStringLiteral("crash capture is off, no crash handler started :: ") +
                    passed_over.join(QStringLiteral("; ")));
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
