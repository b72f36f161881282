#pragma once

// Writes a minidump (the MDMP container that crash tools read) of the calling thread
// from inside a fatal-signal handler. Everything that needs the heap, locale or stdio
// is prepared beforehand in MinidumpWriter::Facts and a scratch area; at crash time
// only async-signal-safe system calls run (open, read, write, lseek, close).
//
// What a dump holds: the system, the process id, the signal with its fault address,
// the crashing thread with its registers and the stack above its stack pointer, the
// loaded ELF modules with their build ids (from /proc/self/maps), and the maps text.
// Other threads are not in it: their registers cannot be read from inside the process.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

class MinidumpWriter
{
public:
    // Known before any crash: filled once by facts_of_this_system().
    struct Facts
    {
        uint32_t processors = 0;
        uint32_t os_major = 0;
        uint32_t os_minor = 0;
        uint32_t os_build = 0;
        char os_description[256] = {}; // "Linux <release> <version> <machine>"
    };
    static Facts facts_of_this_system();

    // Scratch memory reserved before any crash (the maps text and the module table).
    MinidumpWriter(const Facts& facts, char* scratch, size_t scratch_size);

    // Writes the dump to fd, which must be empty and positioned at 0. context is the
    // third argument of an SA_SIGINFO handler. Returns false when a write failed.
    bool write(int fd, int signal, const siginfo_t* info, const void* context, pid_t thread_id);

    // write() until all is written or it fails; async-signal-safe.
    static bool write_all(int fd, const void* data, size_t size);

    // Longest stack copy, from the stack pointer upwards.
    static constexpr size_t kMaxStackBytes = 512 * 1024;

private:
    const Facts& m_facts;
    char* m_scratch;
    size_t m_scratch_size;
};
