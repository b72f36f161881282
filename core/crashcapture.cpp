#include "crashcapture.h"

#include "crashhandler.h"
#include "faultsignals.h"
#include "sealedexecutable.h"
#include "signalstack.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const auto& kSignals = kFaultSignals;
constexpr int kSignalCount = kFaultSignalCount;

struct CaptureState
{
    int socket = -1;
    pid_t pid = 0;
    struct sigaction previous[kSignalCount] = {};
    std::atomic<bool> installed{false};
    // Thread id of the one thread that asks for a report; the others wait for the end.
    std::atomic<pid_t> writer{0};
};

CaptureState& state()
{
    static CaptureState s;
    return s;
}

// Raw system calls inside the handler: a sanitizer's wrappers may take locks that the
// crashed thread holds.
pid_t current_thread_id()
{
    return pid_t(::syscall(SYS_gettid));
}

long monotonic_ms()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for one packet on fd for at most timeout_ms; true when it came and was read whole.
bool receive(int fd, void* data, size_t size, int timeout_ms)
{
    const long deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        const long left = deadline - monotonic_ms();
        if (left <= 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        const struct timespec wait = {left / 1000, (left % 1000) * 1000000};
        const long ready = ::syscall(SYS_ppoll, &p, 1, &wait, nullptr, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const long n = ::syscall(SYS_recvfrom, fd, data, size, 0, nullptr, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        return n == long(size);
    }
}

void ask_for_report(int signal, const siginfo_t* info, void* context, pid_t thread_id)
{
    CaptureState& s = state();
    // A child between fork and exec has our handlers but is not the process the
    // handler reads.
    if (s.pid != pid_t(::syscall(SYS_getpid)))
        return;
    CrashHandler::Request request;
    request.thread_id = thread_id;
    request.signal = signal;
    request.code = info ? info->si_code : 0;
    if (info && CrashHandler::sent_by_process(info->si_code))
        request.sender_pid = info->si_pid;
    else if (info)
        request.fault_address = uint64_t(reinterpret_cast<uintptr_t>(info->si_addr));
    request.context_address = uint64_t(reinterpret_cast<uintptr_t>(context));
    if (::syscall(SYS_sendto, s.socket, &request, sizeof(request), MSG_NOSIGNAL, nullptr, 0) !=
        long(sizeof(request)))
        return; // the handler is gone: no report
    char done = 0;
    receive(s.socket, &done, 1, CrashCapture::kReportTimeoutMs);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context)
{
    const int saved_errno = errno;
    CaptureState& s = state();
    const pid_t self = current_thread_id();
    pid_t expected = 0;
    if (s.writer.compare_exchange_strong(expected, self)) {
        ask_for_report(signal, info, context, self);
    } else if (expected != self) {
        // Another thread has its report written and then ends the process: wait for it.
        for (;;) {
            const struct timespec pause = {1, 0};
            ::nanosleep(&pause, nullptr);
        }
    }
    // Back to what was there before us (the default: end the process), then the same
    // signal again: it is blocked while we run and arrives as soon as we return, before
    // a faulting instruction could run again.
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signal)
            ::sigaction(signal, &s.previous[i], nullptr);
    ::syscall(SYS_tgkill, ::syscall(SYS_getpid), self, signal);
    errno = saved_errno;
}

// Between fork and exec the child of a process of many threads may only make
// async-signal-safe calls. No handler of the program may run in it: its signals come
// blocked from the parent and are reset to their defaults before they are unblocked.
// It becomes the handler only once a byte comes on go. The exec's errno goes back
// through report; a successful exec closes it.
[[noreturn]] void exec_in_child(int exe, int handler_end, int go, int report, char* const* argv,
                                char* const* env)
{
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN ||
            current.sa_handler == SIG_DFL)
            continue;
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
    }
    ::setsid();
    // The handler opens the program's memory as it starts, and where only a process's
    // ancestors may read it (Yama's ptrace_scope 1) that open is refused until the program
    // has named the handler; the byte says it has. No byte: the program gave up on us.
    char allowed = 0;
    ssize_t got;
    do
        got = ::read(go, &allowed, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1)
        ::_exit(127);
    // The socket goes onto descriptor 3, which must not take the program or the report
    // pipe with it.
    if (exe == CrashHandler::kSocketFd)
        exe = ::fcntl(exe, F_DUPFD_CLOEXEC, CrashHandler::kSocketFd + 1);
    if (report == CrashHandler::kSocketFd)
        report = ::fcntl(report, F_DUPFD_CLOEXEC, CrashHandler::kSocketFd + 1);
    if (exe >= 0 && ::dup2(handler_end, CrashHandler::kSocketFd) == CrashHandler::kSocketFd) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::fexecve(exe, argv, env);
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof(error));
    ::_exit(127);
}

QString exec_failure(int error)
{
    // A memfd that may not run: vm.memfd_noexec, or a security module's rule.
    if (error == EACCES || error == EPERM)
        return QStringLiteral("the system forbids running programs from memory: ") + qt_error_string(error);
    return QStringLiteral("it cannot be run: ") + qt_error_string(error);
}

// Starts the handler from its sealed copy with its end of the socket as its descriptor 3,
// in a session of its own (a terminal's Ctrl-C is for the program, which ends the handler
// by closing the socket). Returns its process id once it runs, or 0 with why_not set.
pid_t spawn_handler(const SealedExecutable& handler, const QString& database,
                    const QList<QPair<QString, QString>>& annotations, int handler_end, QString& why_not)
{
    const QByteArray program = QFile::encodeName(handler.path());
    std::vector<QByteArray> args = {program, QFile::encodeName(database), QByteArray::number(::getpid())};
    for (const auto& annotation : annotations)
        args.push_back(annotation.first.toUtf8() + '=' + annotation.second.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        why_not = QStringLiteral("no pipe: ") + qt_error_string(errno);
        return 0;
    }
    // A socket rather than a pipe: a send to a child that died meanwhile must not raise
    // SIGPIPE in the program.
    int go[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
        why_not = QStringLiteral("no socket: ") + qt_error_string(errno);
        ::close(report[0]);
        ::close(report[1]);
        return 0;
    }
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        // Kept open here, our end would leave the child waiting for ever once we are gone.
        ::close(go[1]);
        exec_in_child(handler.fd(), handler_end, go[0], report[1], argv.data(), environ);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    ::close(go[0]);
    if (child < 0) {
        ::close(report[0]);
        ::close(go[1]);
        why_not = QStringLiteral("no process: ") + qt_error_string(fork_error);
        return 0;
    }
    // Where the system lets a process be read only by its ancestors, allow our handler;
    // elsewhere the call fails harmlessly. Only then may the child become the handler.
    ::prctl(PR_SET_PTRACER, child, 0, 0, 0);
    if (CrashCapture::before_releasing_handler)
        CrashCapture::before_releasing_handler(child);
    const char allowed = 1;
    ssize_t sent;
    do
        sent = ::send(go[1], &allowed, 1, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    ::close(go[1]);
    int exec_error = 0;
    ssize_t n = -1;
    if (sent == 1) {
        do
            n = ::read(report[0], &exec_error, sizeof(exec_error));
        while (n < 0 && errno == EINTR);
    }
    ::close(report[0]);
    if (n == 0)
        return child;
    ::waitpid(child, nullptr, 0);
    why_not = n == ssize_t(sizeof(exec_error)) ? exec_failure(exec_error)
                                               : QStringLiteral("it ended before it could be run");
    return 0;
}

} // namespace

void (*CrashCapture::before_releasing_handler)(pid_t child) = nullptr;

bool CrashCapture::start(const SealedExecutable& handler, const QString& database,
                         const QList<QPair<QString, QString>>& annotations, QString* why_not)
{
    QString unused;
    QString& why = why_not ? *why_not : unused;
    CaptureState& s = state();
    if (s.installed.load())
        return true;
    if (!handler.is_valid()) {
        why = handler.error();
        return false;
    }
    const QString new_dir = QDir(database).filePath(QStringLiteral("new"));
    const QString pending_dir = QDir(database).filePath(QStringLiteral("pending"));
    if (!QDir().mkpath(new_dir) || !QDir().mkpath(pending_dir) ||
        ::access(QFile::encodeName(new_dir).constData(), W_OK) != 0 ||
        ::access(QFile::encodeName(pending_dir).constData(), W_OK) != 0) {
        why = QStringLiteral("the crash database ") + database + QStringLiteral(" cannot be written");
        return false;
    }

    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        why = QStringLiteral("no socket: ") + qt_error_string(errno);
        return false;
    }
    // dup2 onto itself would keep close-on-exec: keep the handler's end off descriptor 3.
    if (ends[1] == CrashHandler::kSocketFd) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, CrashHandler::kSocketFd + 1);
        const int error = errno;
        ::close(ends[1]);
        if (moved < 0)
            why = QStringLiteral("no descriptor for the socket: ") + qt_error_string(error);
        ends[1] = moved;
    }
    const QString absolute_database = QDir::cleanPath(QDir(database).absolutePath());
    const pid_t child =
        ends[1] >= 0 ? spawn_handler(handler, absolute_database, annotations, ends[1], why) : 0;
    if (ends[1] >= 0)
        ::close(ends[1]);
    if (child <= 0) {
        ::close(ends[0]);
        return false;
    }
    CrashHandler::Ready ready;
    ready.magic = 0;
    if (!receive(ends[0], &ready, sizeof(ready), kStartTimeoutMs) ||
        ready.magic != CrashHandler::kReadyMagic) {
        why = QStringLiteral("it ended or did not answer");
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ends[0]);
        return false;
    }

    SignalStack::install_on_this_thread();
    s.socket = ends[0];
    s.pid = ::getpid();
    struct sigaction action = {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &action, &s.previous[i]);
    s.installed.store(true);
    return true;
}

bool CrashCapture::is_installed()
{
    return state().installed.load();
}
