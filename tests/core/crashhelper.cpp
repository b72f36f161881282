// Installs the crash capture and then crashes in the way its second argument names,
// for the crash capture suite:  core_crashhelper DATABASE KIND

#include "crashcapture.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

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

ZR_CRASHES void crash_on_worker_thread()
{
    std::thread worker([] { crash_null_write(); });
    worker.join();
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
    if (!CrashCapture::install(QString::fromLocal8Bit(argv[1]),
                               {{QStringLiteral("product"), QStringLiteral("crashhelper")}}))
        return 3;

    const struct
    {
        const char* name;
        void (*crash)();
    } kinds[] = {{"null-write", crash_null_write},         {"abort", crash_abort},
                 {"divide-by-zero", crash_divide_by_zero}, {"illegal-instruction", crash_illegal_instruction},
                 {"bus-error", crash_bus_error},           {"breakpoint", crash_breakpoint},
                 {"worker-thread", crash_on_worker_thread}};
    for (const auto& kind : kinds) {
        if (std::strcmp(kind.name, argv[2]) == 0) {
            kind.crash();
            return 0; // not reached when the crash works
        }
    }
    return 2;
}
