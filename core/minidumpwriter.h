#pragma once

// Writes a minidump (the MDMP container that crash tools read) of a crashed process that
// the crash handler holds stopped (TracedProcess).
//
// What a dump holds: the system, the process id, the signal with its fault address and
// the crashing thread's registers at the fault, every thread with its registers and its
// stack (from just below its stack pointer upwards, at most kMaxStackBytes), the loaded
// ELF modules with their build ids, and the memory map. Not the heap.
//
// A thread that overflowed its stack has its stack pointer in the guard gap below the
// stack: its stack is then the mapping just above the pointer, from its bottom, where
// the deepest frames are.

#include "tracedprocess.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

class MinidumpWriter
{
public:
    struct Crash
    {
        pid_t thread_id = 0;
        int signal = 0;
        int code = 0; // si_code
        uint64_t fault_address = 0;
        TracedProcess::Registers registers; // the crashing thread's, at the signal
    };

    explicit MinidumpWriter(const TracedProcess& process);

    // The whole dump, to be written to its file as it is.
    std::string make(const Crash& crash) const;

    // Longest stack copy of one thread.
    static constexpr size_t kMaxStackBytes = 512 * 1024;

private:
    const TracedProcess& m_process;
};
