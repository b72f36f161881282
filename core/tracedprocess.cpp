/*
 * Stops every thread of another process with ptrace, captures each thread's registers, and reads
 * the process's memory and memory map. stop_all_threads lists /proc/PID/task and seizes and
 * interrupts each thread it has not seen yet. It records each one in m_stopped, with any signal
 * its stop withheld, then copies its registers into m_threads. The destructor calls
 * run_all_threads, which detaches every recorded thread and hands its signal back. read and
 * memory_map need no stopped threads, and registers_at_signal rebuilds registers from a ucontext_t
 * that it fetches through read.
 */
#include "tracedprocess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// The ids come from the entry names of /proc/PID/task, sorted ascending; an unreadable folder
// gives an empty list.
std::vector<pid_t> thread_ids(pid_t pid)
{
    std::vector<pid_t> ids;
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return ids;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        // "." and ".." parse to 0 and are dropped, and a name such as "12x" leaves end on 'x' and
        // is dropped too.
        if (id > 0 && end && *end == 0)
            ids.push_back(pid_t(id));
    }
    ::closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

#if defined(__x86_64__)
// ptrace's register block is copied in the order that general keeps; the flags are cut to 32 bits
// and each selector to 16.
void from_user_registers(const user_regs_struct& r, TracedProcess::Registers& out)
{
    const unsigned long long order[] = {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi, r.r8,
                                        r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
    for (size_t i = 0; i < 17; ++i)
        out.general[i] = order[i];
    out.flags = uint32_t(r.eflags);
    out.cs = uint16_t(r.cs);
    out.ds = uint16_t(r.ds);
    out.es = uint16_t(r.es);
    out.fs = uint16_t(r.fs);
    out.gs = uint16_t(r.gs);
    out.ss = uint16_t(r.ss);
}
#endif

} // namespace

TracedProcess::TracedProcess(pid_t pid, int memory_fd) : m_pid(pid), m_memory_fd(memory_fd) {}

TracedProcess::~TracedProcess()
{
    // Every seized thread is detached here, so the process runs on whatever the caller did with
    // the object.
    run_all_threads();
}

bool TracedProcess::stop_all_threads()
{
#if defined(__x86_64__)
    // Threads may start while we stop the others: list again until no new one shows.
    for (int round = 0; round < 100; ++round) {
        bool found_new = false;
        for (const pid_t id : thread_ids(m_pid)) {
            const bool known = std::any_of(m_stopped.begin(), m_stopped.end(),
                                           [id](const std::pair<pid_t, int>& s) { return s.first == id; });
            if (known)
                continue;
            found_new = true;
            if (::ptrace(PTRACE_SEIZE, id, nullptr, nullptr) != 0)
                continue;
            // A seized thread that cannot be interrupted is released again at once, and nothing is
            // recorded for it.
            if (::ptrace(PTRACE_INTERRUPT, id, nullptr, nullptr) != 0) {
                ::ptrace(PTRACE_DETACH, id, nullptr, nullptr);
                continue;
            }
            // The thread is recorded before the wait, so it is detached later even when the wait
            // or the register reads below fail.
            m_stopped.emplace_back(id, 0);
            int status = 0;
            pid_t waited;
            do
                waited = ::waitpid(id, &status, __WALL);
            while (waited < 0 && errno == EINTR);
            // A thread that ended before stopping stays in m_stopped but gets no entry in
            // m_threads.
            if (waited != id || !WIFSTOPPED(status))
                continue; // ended on the way
            // A stop on its way to a signal withholds that signal: it goes back at the end.
            if ((status >> 16) == 0)
                m_stopped.back().second = WSTOPSIG(status);

            Thread thread;
            thread.id = id;
            user_regs_struct regs = {};
            // A thread whose general registers cannot be read stays stopped but is left out of
            // m_threads.
            if (::ptrace(PTRACE_GETREGS, id, nullptr, &regs) != 0)
                continue;
            from_user_registers(regs, thread.registers);
            user_fpregs_struct fp = {};
            static_assert(sizeof(fp) == sizeof(thread.registers.fxsave), "FXSAVE layout");
            // When the floating-point registers cannot be read, fxsave and mxcsr keep their zero
            // defaults.
            if (::ptrace(PTRACE_GETFPREGS, id, nullptr, &fp) == 0) {
                std::memcpy(thread.registers.fxsave, &fp, sizeof(fp));
                thread.registers.mxcsr = fp.mxcsr;
            }
            m_threads.push_back(thread);
        }
        if (!found_new)
            break;
    }
    // Threads found in later listings were appended after the others, so the list is sorted by id
    // again.
    std::sort(m_threads.begin(), m_threads.end(),
              [](const Thread& a, const Thread& b) { return a.id < b.id; });
#endif
    // On other architectures nothing is stopped and the result is always false.
    return !m_threads.empty();
}

void TracedProcess::run_all_threads()
{
    for (const auto& stopped : m_stopped)
        ::ptrace(PTRACE_DETACH, stopped.first, nullptr, reinterpret_cast<void*>(intptr_t(stopped.second)));
    m_stopped.clear();
}

bool TracedProcess::read(uint64_t address, void* to, size_t size) const
{
    char* out = static_cast<char*>(to);
    while (size > 0) {
        // The address is the file offset in /proc/PID/mem, and a short read goes on from where it
        // stopped: 4096 of 6000 bytes leaves 1904 to read from address + 4096. A zero or failing
        // read returns false, and the bytes copied so far stay in to.
        const ssize_t n = ::pread(m_memory_fd, out, size, off_t(address));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        address += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

std::string TracedProcess::memory_map() const
{
    std::string text;
    const std::string path = "/proc/" + std::to_string(m_pid) + "/maps";
    // The file is read in chunks until its end. An unopenable file gives an empty text, and a
    // failing read keeps what came before it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

bool TracedProcess::registers_at_signal(uint64_t context_address, Registers& out) const
{
#if defined(__x86_64__)
    // context_address is an address in the other process, so the whole ucontext_t is copied out
    // through read.
    ucontext_t uc;
    if (!read(context_address, &uc, sizeof(uc)))
        return false;
    const greg_t* g = uc.uc_mcontext.gregs;
    // The REG_ indices are mapped onto general's order.
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                         REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (size_t i = 0; i < 17; ++i)
        out.general[i] = uint64_t(g[order[i]]);
    out.flags = uint32_t(g[REG_EFL]);
    // The four selectors lie in 16-bit fields from low to high: 0x002b000000000033 gives cs 0x33,
    // gs 0, fs 0 and ss 0x2b. ds and es are not set and keep what out held.
    const uint64_t csgsfs = uint64_t(g[REG_CSGSFS]);
    out.cs = uint16_t(csgsfs & 0xffff);
    out.gs = uint16_t((csgsfs >> 16) & 0xffff);
    out.fs = uint16_t((csgsfs >> 32) & 0xffff);
    out.ss = uint16_t(csgsfs >> 48);
    if (out.ss == 0)
        out.ss = 0x2b; // older kernels leave it out; the user data selector is fixed
    // The floating-point state lies elsewhere in the signal frame, in FXSAVE layout.
    if (uc.uc_mcontext.fpregs &&
        read(uint64_t(reinterpret_cast<uintptr_t>(uc.uc_mcontext.fpregs)), out.fxsave, sizeof(out.fxsave)))
        std::memcpy(&out.mxcsr, out.fxsave + 24, sizeof(out.mxcsr));
    // The result is true once the general registers are in, even when the floating-point state
    // could not be read. The copy above takes MXCSR from byte 24 of the FXSAVE image.
    return true;
#else
    (void)context_address;
    (void)out;
    // On other architectures out is left as it was.
    return false;
#endif
}
