#pragma once

// Another process seen from outside, as the crash handler sees the program: its threads
// stopped with their registers, its memory and its memory map. Threads are stopped with
// ptrace (seize and interrupt: no signal is sent, so none is left behind) and run on
// when the object is destroyed. Memory is read through /proc/PID/mem, opened while the
// program was sound; an unreadable page reads as a failure, never as a fault.
//
// The registers are x86-64 only, the one architecture the program ships for on Linux.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class TracedProcess
{
public:
    struct Registers
    {
        // rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 to r15, rip: the minidump's order.
        uint64_t general[17] = {};
        uint32_t flags = 0;
        uint16_t cs = 0, ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
        uint32_t mxcsr = 0;
        uint8_t fxsave[512] = {}; // the floating-point and vector state, FXSAVE layout
        uint64_t stack_pointer() const { return general[4]; }
        uint64_t instruction_pointer() const { return general[16]; }
    };
    struct Thread
    {
        pid_t id = 0;
        Registers registers;
    };

    // memory_fd: /proc/PID/mem of the process, opened for reading.
    TracedProcess(pid_t pid, int memory_fd);
    ~TracedProcess();
    TracedProcess(const TracedProcess&) = delete;
    TracedProcess& operator=(const TracedProcess&) = delete;

    // Stops every thread and reads its registers; threads that end meanwhile are left
    // out. False when not one thread could be stopped.
    bool stop_all_threads();
    const std::vector<Thread>& threads() const { return m_threads; }

    pid_t pid() const { return m_pid; }
    // Copies process memory; false when any byte of the range cannot be read.
    bool read(uint64_t address, void* to, size_t size) const;
    // The text of /proc/PID/maps.
    std::string memory_map() const;
    // The registers at a signal, from the signal handler's ucontext_t in the process.
    bool registers_at_signal(uint64_t context_address, Registers& out) const;

private:
    void run_all_threads();

    pid_t m_pid;
    int m_memory_fd;
    std::vector<Thread> m_threads;
    // Each stopped thread and the signal its stop withheld, handed back when it runs on.
    std::vector<std::pair<pid_t, int>> m_stopped;
};
