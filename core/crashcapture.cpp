#include "crashcapture.h"

#include "minidumpwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr const char* kSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGTRAP"};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

constexpr size_t kScratchSize = 4 * 1024 * 1024;
// Room for the handler and the writer (its context copy and staging live on it).
constexpr size_t kAltStackSize = 256 * 1024;

// Text built without the heap or stdio, for use inside the handler.
template <size_t N> class FixedText
{
public:
    void add(const char* s) { add(s, std::strlen(s)); }
    void add(const char* s, size_t n)
    {
        for (size_t i = 0; i < n && m_size + 1 < N; ++i)
            m_text[m_size++] = s[i];
        m_text[m_size] = 0;
    }
    void add_decimal(long long v)
    {
        char digits[24];
        int n = 0;
        unsigned long long u =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            add("-");
        while (n > 0)
            add(&digits[--n], 1);
    }
    void add_hex(unsigned long long v, int min_digits = 1)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v || n < min_digits);
        while (n > 0)
            add(&digits[--n], 1);
    }
    const char* c_str() const { return m_text; }
    size_t size() const { return m_size; }

private:
    char m_text[N] = {};
    size_t m_size = 0;
};

struct CaptureState
{
    FixedText<PATH_MAX> new_dir;
    FixedText<PATH_MAX> pending_dir;
    FixedText<8192> meta_head;
    MinidumpWriter::Facts facts;
    char* scratch = nullptr;
    struct sigaction previous[kSignalCount] = {};
    std::atomic<bool> installed{false};
    // Thread id of the one thread that writes a report; the others wait for the end.
    std::atomic<pid_t> writer{0};
};

CaptureState& state()
{
    static CaptureState s;
    return s;
}

pid_t current_thread_id()
{
    return pid_t(::syscall(SYS_gettid));
}

int signal_index(int signal)
{
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signal)
            return i;
    return -1;
}

// A version 4 UUID in its usual text form.
void make_uuid(FixedText<40>& text)
{
    unsigned char b[16] = {};
    if (::syscall(SYS_getrandom, b, sizeof(b), 0) != long(sizeof(b))) {
        // No entropy call: time and ids still make collisions most unlikely.
        struct timespec ts = {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        unsigned long long mix[2] = {
            static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(ts.tv_sec) << 20),
            static_cast<unsigned long long>(::getpid()) << 32 | static_cast<unsigned>(current_thread_id())};
        std::memcpy(b, mix, sizeof(b));
    }
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.add("-");
        text.add_hex(b[i], 2);
    }
}

int create_private(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The umask may take bits away, never add: fchmod sets exactly owner read and write.
    if (fd >= 0)
        ::fchmod(fd, 0600);
    return fd;
}

void write_report(int signal, siginfo_t* info, void* context, pid_t thread_id)
{
    CaptureState& s = state();
    FixedText<40> uuid;
    make_uuid(uuid);
    FixedText<PATH_MAX> dump_new, meta_new, dump_pending, meta_pending;
    for (auto* path : {&dump_new, &meta_new})
        path->add(s.new_dir.c_str());
    for (auto* path : {&dump_pending, &meta_pending})
        path->add(s.pending_dir.c_str());
    for (auto* path : {&dump_new, &meta_new, &dump_pending, &meta_pending}) {
        path->add("/");
        path->add(uuid.c_str());
    }
    dump_new.add(".dmp");
    dump_pending.add(".dmp");
    meta_new.add(".meta");
    meta_pending.add(".meta");

    const int dump_fd = create_private(dump_new.c_str());
    if (dump_fd < 0)
        return;
    MinidumpWriter writer(s.facts, s.scratch, kScratchSize);
    const bool dump_ok = writer.write(dump_fd, signal, info, context, thread_id);
    ::fsync(dump_fd);
    ::close(dump_fd);
    if (!dump_ok) {
        // A half-written dump would be offered and fail to read: leave it in "new".
        return;
    }

    const int index = signal_index(signal);
    FixedText<PATH_MAX + 1024> meta;
    meta.add(s.meta_head.c_str(), s.meta_head.size());
    meta.add("pid=");
    meta.add_decimal(::getpid());
    meta.add("\nthread=");
    meta.add_decimal(thread_id);
    meta.add("\nsignal=");
    meta.add_decimal(signal);
    meta.add("\nsignal_name=");
    meta.add(index >= 0 ? kSignalNames[index] : "?");
    meta.add("\ncode=");
    meta.add_decimal(info ? info->si_code : 0);
    meta.add("\nfault_address=0x");
    meta.add_hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    meta.add("\ntime=");
    meta.add_decimal(static_cast<long long>(::time(nullptr)));
    meta.add("\ndump=");
    meta.add(uuid.c_str());
    meta.add(".dmp\n");
    const int meta_fd = create_private(meta_new.c_str());
    if (meta_fd >= 0) {
        MinidumpWriter::write_all(meta_fd, meta.c_str(), meta.size());
        ::fsync(meta_fd);
        ::close(meta_fd);
        ::rename(meta_new.c_str(), meta_pending.c_str());
    }
    if (::rename(dump_new.c_str(), dump_pending.c_str()) == 0) {
        FixedText<PATH_MAX + 64> note;
        note.add("Fatal signal ");
        note.add(index >= 0 ? kSignalNames[index] : "?");
        note.add(": crash report ");
        note.add(dump_pending.c_str());
        note.add("\n");
        MinidumpWriter::write_all(STDERR_FILENO, note.c_str(), note.size());
    }
}

void on_fatal_signal(int signal, siginfo_t* info, void* context)
{
    const int saved_errno = errno;
    CaptureState& s = state();
    const pid_t self = current_thread_id();
    pid_t expected = 0;
    if (s.writer.compare_exchange_strong(expected, self)) {
        write_report(signal, info, context, self);
    } else if (expected != self) {
        // Another thread writes the report and then ends the process: wait for it.
        for (;;) {
            const struct timespec pause = {1, 0};
            ::nanosleep(&pause, nullptr);
        }
    }
    // Back to what was there before us (the default: end the process), then the same
    // signal again: it is blocked while we run and arrives as soon as we return, before
    // a faulting instruction could run again.
    const int index = signal_index(signal);
    if (index >= 0)
        ::sigaction(signal, &s.previous[index], nullptr);
    ::syscall(SYS_tgkill, ::getpid(), self, signal);
    errno = saved_errno;
}

void add_meta_line(FixedText<8192>& text, const QString& key, const QString& value)
{
    // One line per key: a line end inside a value would start a false key.
    QString clean = value;
    clean.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QByteArray line = key.toUtf8() + '=' + clean.toUtf8() + '\n';
    text.add(line.constData(), size_t(line.size()));
}

} // namespace

bool CrashCapture::install(const QString& database, const QList<QPair<QString, QString>>& annotations)
{
    CaptureState& s = state();
    const QString new_dir = QDir(database).filePath(QStringLiteral("new"));
    const QString pending_dir = QDir(database).filePath(QStringLiteral("pending"));
    const QByteArray new_native = QFile::encodeName(QDir::cleanPath(QDir(new_dir).absolutePath()));
    const QByteArray pending_native = QFile::encodeName(QDir::cleanPath(QDir(pending_dir).absolutePath()));
    if (!QDir().mkpath(new_dir) || !QDir().mkpath(pending_dir) ||
        ::access(new_native.constData(), W_OK) != 0 || ::access(pending_native.constData(), W_OK) != 0 ||
        new_native.size() + 64 >= PATH_MAX || pending_native.size() + 64 >= PATH_MAX)
        return false;

    if (!s.scratch) {
        void* scratch = ::mmap(nullptr, kScratchSize, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (scratch == MAP_FAILED)
            return false;
        s.scratch = static_cast<char*>(scratch);
        // A stack overflow leaves no stack to handle it on: give the installing thread
        // (the GUI thread) a stack of its own for signals.
        void* alt =
            ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (alt != MAP_FAILED) {
            stack_t stack = {};
            stack.ss_sp = alt;
            stack.ss_size = kAltStackSize;
            ::sigaltstack(&stack, nullptr);
        }
        s.facts = MinidumpWriter::facts_of_this_system();
    }

    s.new_dir = {};
    s.new_dir.add(new_native.constData());
    s.pending_dir = {};
    s.pending_dir.add(pending_native.constData());
    s.meta_head = {};
    for (const auto& annotation : annotations)
        add_meta_line(s.meta_head, annotation.first, annotation.second);
    add_meta_line(s.meta_head, QStringLiteral("executable"),
                  QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());

    if (s.installed.exchange(true))
        return true;
    struct sigaction action = {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &action, &s.previous[i]);
    return true;
}

bool CrashCapture::is_installed()
{
    return state().installed.load();
}
