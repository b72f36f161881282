// Starts the crash capture and then crashes in the way its second argument names, for the
// crash capture suite:  core_crashhelper DATABASE KIND
// Just before the crash it writes "threads=ID,ID,..." (the process's threads then) and
// "crashing=ID NAME" (the thread that writes them) to standard error, so that the suite
// can hold the dump's thread list and crashing thread against them.

#include "crashcapture.h"
#include "pulseaudiooutput.h"
#include "sealedexecutable.h"

#include <QAudioFormat>
#include <QCoreApplication>
#include <QIODevice>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void announce_threads()
{
    std::string line = "threads=";
    DIR* dir = ::opendir("/proc/self/task");
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.')
            continue;
        if (line.back() != '=')
            line += ',';
        line += entry->d_name;
    }
    if (dir)
        ::closedir(dir);
    char name[32] = {};
    const int comm = ::open("/proc/thread-self/comm", O_RDONLY | O_CLOEXEC);
    const ssize_t length = comm >= 0 ? ::read(comm, name, sizeof(name) - 1) : 0;
    if (comm >= 0)
        ::close(comm);
    if (length > 0 && name[length - 1] == '\n')
        name[length - 1] = 0;
    line += "\ncrashing=" + std::to_string(::gettid()) + ' ' + name + '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

volatile int g_sink = 0;

} // namespace

// Each crash sits in a function of its own, kept out of line, so that a backtrace
// read from the dump must name it. The undefined-behaviour sanitizer would stop the
// deliberate faults before the signal they are there to raise.
#define ZR_CRASHES __attribute__((noinline, no_sanitize("undefined")))
extern "C" {

ZR_CRASHES void crash_null_write()
{
    volatile int* volatile target = nullptr;
    *target = 42;
}

ZR_CRASHES void crash_abort()
{
    std::abort();
}

ZR_CRASHES void crash_divide_by_zero()
{
    volatile int zero = 0;
    volatile int quotient = 7 / zero; // x86 traps on integer division by zero
    (void)quotient;
}

ZR_CRASHES void crash_illegal_instruction()
{
    __builtin_trap();
}

ZR_CRASHES void crash_bus_error()
{
    // A mapping past the end of its file: touching it raises SIGBUS.
    char path[] = "/tmp/zrcrashbusXXXXXX";
    const int fd = ::mkstemp(path);
    ::unlink(path);
    volatile char* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    (void)page[0];
}

ZR_CRASHES void crash_breakpoint()
{
    __asm__ volatile("int3");
}

// Recurses until the stack is gone; the work after the call keeps each frame alive.
ZR_CRASHES void overflow_stack(int depth)
{
    volatile char frame[512];
    frame[depth % 512] = char(depth);
    if (g_sink != -1)
        overflow_stack(depth + 1);
    g_sink = frame[(depth + 1) % 512];
}

ZR_CRASHES void crash_by_overflow()
{
    announce_threads();
    overflow_stack(0);
}

ZR_CRASHES void crash_announced_null_write()
{
    announce_threads();
    crash_null_write();
}

ZR_CRASHES void crash_on_worker_thread()
{
    std::thread worker(crash_announced_null_write);
    worker.join();
}

// A thread that Qt starts, not us: its stack for signals must come all the same.
ZR_CRASHES void overflow_on_qt_thread()
{
    QThread* worker = QThread::create(crash_by_overflow);
    worker->start();
    worker->wait();
}

// Another process sends the signal, as "kill -SEGV PID" does. It says "sender=PID" before.
ZR_CRASHES void crash_sent_by_another_process()
{
    int go[2];
    if (::pipe(go) != 0)
        return;
    const pid_t program = ::getpid();
    const pid_t sender = ::fork();
    if (sender == 0) {
        char c;
        if (::read(go[0], &c, 1) == 1)
            ::kill(program, SIGSEGV);
        ::_exit(0);
    }
    const std::string line = "sender=" + std::to_string(sender) + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    n = ::write(go[1], "x", 1);
    for (;;)
        ::pause();
}

// The sound output's thread, which its library starts with every signal blocked, crashes
// as it reads the sound to play. It only reads once a sound server asks for sound.
class CrashingSound : public QIODevice
{
protected:
    qint64 readData(char*, qint64) override
    {
        crash_announced_null_write();
        return 0;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

ZR_CRASHES void crash_on_sound_output_thread()
{
    int argc = 1;
    char name[] = "core_crashhelper";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    CrashingSound sound;
    sound.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    PulseAudioOutput output(&sound, format, 60);
    output.start();
    // A minute without a read: no sound server answered.
    QTimer::singleShot(60000, &app, [] { std::_Exit(4); });
    app.exec();
}

// Two threads busy, two waiting (one of them Qt's), then a fifth crashes.
ZR_CRASHES void crash_among_threads()
{
    std::atomic<int> up{0};
    int never[2];
    if (::pipe(never) != 0)
        return;
    auto busy = [&up] {
        ++up;
        for (;;)
            g_sink = g_sink + 1;
    };
    auto waiting = [&up, &never] {
        ++up;
        char c;
        [[maybe_unused]] const ssize_t n = ::read(never[0], &c, 1);
    };
    std::thread(busy).detach();
    std::thread(busy).detach();
    std::thread(waiting).detach();
    QThread* qt_waiting = QThread::create(waiting);
    qt_waiting->start();
    while (up.load() < 4)
        std::this_thread::yield();
    std::thread crashing(crash_announced_null_write);
    crashing.join();
}
}

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATABASE KIND\n", argv[0]);
        return 2;
    }
    // The system's core files are not what this helper is about.
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (!CrashCapture::start(SealedExecutable::load(QStringLiteral(ZR_CRASH_HANDLER)),
                             QString::fromLocal8Bit(argv[1]),
                             {{QStringLiteral("product"), QStringLiteral("crashhelper")}}))
        return 3;

    const struct
    {
        const char* name;
        void (*crash)();
        bool announced; // announces the threads itself, on the thread that crashes
    } kinds[] = {{"null-write", crash_null_write, false},
                 {"abort", crash_abort, false},
                 {"divide-by-zero", crash_divide_by_zero, false},
                 {"illegal-instruction", crash_illegal_instruction, false},
                 {"bus-error", crash_bus_error, false},
                 {"breakpoint", crash_breakpoint, false},
                 {"worker-thread", crash_on_worker_thread, true},
                 {"overflow-main", crash_by_overflow, true},
                 {"overflow-qt-thread", overflow_on_qt_thread, true},
                 {"among-threads", crash_among_threads, true},
                 {"sent-by-another-process", crash_sent_by_another_process, false},
                 {"sound-output-thread", crash_on_sound_output_thread, true}};
    for (const auto& kind : kinds) {
        if (std::strcmp(kind.name, argv[2]) == 0) {
            if (!kind.announced)
                announce_threads();
            kind.crash();
            return 0; // not reached when the crash works
        }
    }
    return 2;
}
