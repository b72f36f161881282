#pragma once

// The crash handler process. The program starts it at start-up (CrashCapture) and keeps a
// socket to it. When a thread of the program gets a fatal signal, it sends a Request and
// waits; the handler stops every thread of the program, reads their registers and
// stacks from outside (ptrace, /proc/PID/mem), writes a minidump and a ".meta" text into
// the crash database's "new" folder, moves both into "pending" (the ".meta" first, so a
// dump never shows without it), lets the threads run on and answers. The program then
// dies with its signal. The handler ends when the program closes the socket, as its
// end does.
//
// Reading the crashed program from outside is what the program cannot do from inside:
// the other threads' registers, and a stack that overflowed.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class CrashHandler
{
public:
    // The handler's end of the socket, as the program's start hands it over.
    static constexpr int kSocketFd = 3;

    // From the handler once it can read the program and write reports; then from the
    // program for each crash; then one byte back when the report is written (or given up).
    struct Ready
    {
        uint32_t magic = kReadyMagic;
    };
    struct Request
    {
        uint32_t magic = kRequestMagic;
        int32_t thread_id = 0;
        int32_t signal = 0;
        int32_t code = 0;             // si_code
        uint64_t fault_address = 0;   // none when the signal was sent by a process
        uint64_t context_address = 0; // the handler's ucontext_t, in the program's memory
        int32_t sender_pid = 0;       // the process that sent the signal, when one did
    };
    // A signal that a process sent (kill, tgkill, abort, sigqueue) says so by a code of 0
    // or below; its record then holds the sender's id where a fault holds its address.
    static constexpr bool sent_by_process(int32_t code) { return code <= 0; }
    static constexpr uint32_t kReadyMagic = 0x5a524844;   // "ZRHD"
    static constexpr uint32_t kRequestMagic = 0x5a524352; // "ZRCR"

    CrashHandler(pid_t program, std::string database,
                 std::vector<std::pair<std::string, std::string>> annotations);
    ~CrashHandler();

    // Opens the program's memory and checks the database's folders: false, with the
    // reason on standard error, when reports could not be made.
    bool prepare();
    // Answers requests on the socket until the program closes it.
    void serve(int socket);

private:
    // Writes the report of one crash; returns the dump's path, empty on failure.
    std::string write_report(const Request& request);

    pid_t m_program;
    std::string m_database;
    std::vector<std::pair<std::string, std::string>> m_annotations;
    std::string m_executable;
    int m_memory_fd = -1;
};
