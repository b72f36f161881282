/*
 * Runs in the handler process. prepare opens the program's memory and checks the database folders;
 * serve sends Ready, then answers each Request with one byte after write_report has tried to make
 * a report. write_report writes a minidump and a ".meta" text into "new" under one random UUID,
 * then renames both into "pending".
 */
#include "crashhandler.h"

#include "minidumpwriter.h"
#include "tracedprocess.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    default:
        return "?";
    }
}

// A version 4 UUID in its usual text form.
std::string make_uuid()
{
    unsigned char b[16] = {};
    if (::getrandom(b, sizeof(b), 0) != ssize_t(sizeof(b))) {
        // No entropy call: time and ids still make collisions most unlikely.
        struct timespec ts = {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        const unsigned long long mix[2] = {static_cast<unsigned long long>(ts.tv_nsec) ^
                                               (static_cast<unsigned long long>(ts.tv_sec) << 20),
                                           static_cast<unsigned long long>(::getpid())};
        // The fallback fills the 16 bytes from two 64-bit words: the mixed clock reading and the
        // process id.
        std::memcpy(b, mix, sizeof(b));
    }
    // Sets the version nibble to 4 and the variant bits to 10: 0xab at byte 6 becomes 0x4b, and
    // 0xff at byte 8 becomes 0xbf.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    std::string text;
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups of 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        std::snprintf(hex, sizeof(hex), "%02x", b[i]);
        text += hex;
    }
    return text;
}

bool write_all(int fd, const std::string& data)
{
    const char* p = data.data();
    size_t left = data.size();
    // write may take only part of the buffer, so the loop moves on by what was written; a write of
    // zero returns false rather than spinning.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

// Readable by its owner only, whatever the umask: a dump holds process memory.
int create_private(const std::string& path)
{
    // O_EXCL makes the open fail when the name already exists, so a repeated UUID yields -1 and no
    // report instead of overwriting a file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::fchmod(fd, 0600);
    return fd;
}

// One line per key: a line end inside a value would start a false key.
std::string meta_line(const std::string& key, std::string value)
{
    for (char& c : value)
        if (c == '\n' || c == '\r')
            c = ' ';
    return key + '=' + value + '\n';
}

} // namespace

CrashHandler::CrashHandler(pid_t program, std::string database,
                           std::vector<std::pair<std::string, std::string>> annotations)
    : m_program(program), m_database(std::move(database)), m_annotations(std::move(annotations))
{
}

CrashHandler::~CrashHandler()
{
    if (m_memory_fd >= 0)
        ::close(m_memory_fd);
}

bool CrashHandler::prepare()
{
    const std::string proc = "/proc/" + std::to_string(m_program);
    // Opened now, while the program has just allowed us: the permission is checked at
    // the open, and the file stays usable for the program's whole life.
    m_memory_fd = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (m_memory_fd < 0) {
        std::fprintf(stderr, "crash handler: cannot read process %d: %s\n", int(m_program),
                     std::strerror(errno));
        return false;
    }
    char target[PATH_MAX];
    // readlink does not add a terminator, so the string is built from the returned length; on
    // failure the executable is empty and the ".meta" gets "executable=".
    const ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof(target) - 1);
    m_executable = n > 0 ? std::string(target, size_t(n)) : std::string();
    for (const char* folder : {"/new", "/pending"}) {
        const std::string path = m_database + folder;
        if (::access(path.c_str(), W_OK) != 0) {
            std::fprintf(stderr, "crash handler: cannot write to %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

void CrashHandler::serve(int socket)
{
    // The program's start waits for this packet before it installs its signal handlers.
    const Ready ready;
    if (::send(socket, &ready, sizeof(ready), MSG_NOSIGNAL) != ssize_t(sizeof(ready)))
        return;
    for (;;) {
        Request request;
        const ssize_t n = ::recv(socket, &request, sizeof(request), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the program has ended
        // A short packet or a wrong magic writes no report, but the answer byte below is still
        // sent, so the crashing thread stops waiting at once.
        if (n == ssize_t(sizeof(request)) && request.magic == kRequestMagic)
            write_report(request);
        const char done = 1;
        ::send(socket, &done, 1, MSG_NOSIGNAL);
    }
}

std::string CrashHandler::write_report(const Request& request)
{
    const std::string uuid = make_uuid();
    // One UUID names all four paths, so dump and ".meta" pair up and the ".meta" "dump=" line
    // names the dump.
    const std::string dump_new = m_database + "/new/" + uuid + ".dmp";
    const std::string meta_new = m_database + "/new/" + uuid + ".meta";
    const std::string dump_pending = m_database + "/pending/" + uuid + ".dmp";
    const std::string meta_pending = m_database + "/pending/" + uuid + ".meta";

    // The file is made before any thread is stopped: if it cannot be made, the program is left
    // untouched.
    const int dump_fd = create_private(dump_new);
    if (dump_fd < 0)
        return std::string();
    std::string dump;
    {
        // The program's threads stand still only for as long as this object lives.
        TracedProcess process(m_program, m_memory_fd);
        process.stop_all_threads();
        MinidumpWriter::Crash crash;
        crash.thread_id = request.thread_id;
        crash.signal = request.signal;
        crash.code = request.code;
        crash.fault_address = request.fault_address;
        // Prefers the registers saved in the signal frame at the fault; the loop below falls back
        // to where the crashed thread now stands.
        bool have_registers = process.registers_at_signal(request.context_address, crash.registers);
        for (const TracedProcess::Thread& t : process.threads()) {
            if (!have_registers && t.id == request.thread_id) {
                crash.registers = t.registers; // at least where it waits for us
                have_registers = true;
            }
        }
        if (have_registers)
            dump = MinidumpWriter(process).make(crash);
    }
    const bool dump_ok = !dump.empty() && write_all(dump_fd, dump);
    ::fsync(dump_fd);
    ::close(dump_fd);
    if (!dump_ok) {
        // A half-written dump would be offered and fail to read: leave it in "new".
        return std::string();
    }

    std::string meta;
    for (const auto& annotation : m_annotations)
        meta += meta_line(annotation.first, annotation.second);
    meta += meta_line("executable", m_executable);
    // Each earlier line ends in a newline; from here each key starts with one, and the final line
    // closes the text with a newline.
    meta += "pid=" + std::to_string(m_program) + "\nthread=" + std::to_string(request.thread_id) +
            "\nsignal=" + std::to_string(request.signal) + "\nsignal_name=" + signal_name(request.signal) +
            "\ncode=" + std::to_string(request.code);
    // A code of 0, as kill gives, records the sender's process id; a positive code records the
    // fault address in hex.
    if (sent_by_process(request.code)) {
        meta += "\nsender_pid=" + std::to_string(request.sender_pid);
    } else {
        char fault[32];
        std::snprintf(fault, sizeof(fault), "0x%llx", static_cast<unsigned long long>(request.fault_address));
        meta += std::string("\nfault_address=") + fault;
    }
    meta += "\ntime=" + std::to_string(static_cast<long long>(::time(nullptr))) + "\ndump=" + uuid + ".dmp\n";
    const int meta_fd = create_private(meta_new);
    // The ".meta" moves to "pending" before the dump, so a reader that finds the dump there
    // already finds its ".meta".
    if (meta_fd >= 0) {
        write_all(meta_fd, meta);
        ::fsync(meta_fd);
        ::close(meta_fd);
        ::rename(meta_new.c_str(), meta_pending.c_str());
    }
    // If this rename fails, the dump stays in "new", where the start-up check does not look, and
    // an empty path is returned.
    if (::rename(dump_new.c_str(), dump_pending.c_str()) != 0)
        return std::string();
    std::fprintf(stderr, "Fatal signal %s: crash report %s\n", signal_name(request.signal),
                 dump_pending.c_str());
    std::fflush(stderr);
    return dump_pending;
}
