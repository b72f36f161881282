#include "minidumpwriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

// Nothing below may allocate, lock or touch stdio: it runs inside a signal handler
// whose thread may have been stopped anywhere, the heap's lock held included.

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the container is little-endian");

namespace {

constexpr uint32_t kSignature = 0x504d444d; // "MDMP"
constexpr uint32_t kFormatVersion = 0xa793;

constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMiscInfoStream = 15;
constexpr uint32_t kLinuxMapsStream = 0x47670009;
constexpr uint32_t kStreamCount = 7;

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDirectoryEntrySize = 12;
constexpr uint32_t kSystemInfoSize = 56;
constexpr uint32_t kMiscInfoSize = 24;
constexpr uint32_t kThreadSize = 48;
constexpr uint32_t kExceptionSize = 168;
constexpr uint32_t kModuleSize = 108;
constexpr uint32_t kMemoryDescriptorSize = 16;

constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kMiscProcessIdValid = 1;
constexpr uint32_t kCodeViewElfBuildId = 0x4270454c; // "LEpB": the record holds an ELF build id

// The AMD64 thread context: control, integer, segment and floating-point parts.
constexpr uint32_t kContextSize = 1232;
constexpr uint32_t kContextFlags = 0x00100000 | 0x1 | 0x2 | 0x4 | 0x8;

// Below the stack pointer lies the red zone that leaf functions use without moving it.
constexpr uint64_t kRedZone = 128;
constexpr size_t kMaxBuildId = 32;
constexpr size_t kStagingSize = 64 * 1024;
constexpr size_t kMaxModules = 2048;

struct Module
{
    uint64_t base;
    uint64_t end;
    const char* path;
    uint32_t path_length;
    uint8_t build_id[kMaxBuildId];
    uint32_t build_id_length;
    uint32_t name_rva;
    uint32_t cv_rva;
    uint32_t cv_size;
};

struct Mapping
{
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    uint64_t inode = 0;
    bool readable = false;
    bool writable = false;
    const char* path = nullptr;
    uint32_t path_length = 0;
};

// Sequential writer with a staging buffer; remembers the file position (the RVA of
// the next byte) and whether every write succeeded.
class Out
{
public:
    Out(int fd, char* staging, size_t capacity) : m_fd(fd), m_buf(staging), m_capacity(capacity) {}

    uint32_t pos() const { return uint32_t(m_pos); }
    bool ok() const { return m_ok; }

    void put(const void* data, size_t size)
    {
        const char* p = static_cast<const char*>(data);
        m_pos += size;
        while (size > 0) {
            size_t room = m_capacity - m_used;
            if (room == 0) {
                flush();
                room = m_capacity;
            }
            const size_t n = size < room ? size : room;
            std::memcpy(m_buf + m_used, p, n);
            m_used += n;
            p += n;
            size -= n;
        }
    }
    void u16(uint16_t v) { put(&v, 2); }
    void u32(uint32_t v) { put(&v, 4); }
    void u64(uint64_t v) { put(&v, 8); }
    void zeros(size_t n)
    {
        static const char zero[64] = {};
        while (n > 0) {
            const size_t k = n < sizeof(zero) ? n : sizeof(zero);
            put(zero, k);
            n -= k;
        }
    }
    void align(size_t a) { zeros((a - m_pos % a) % a); }

    // Copies process memory straight to the file. write() reports an unreadable page
    // as EFAULT instead of faulting, so a page that vanished becomes zeros. The raw
    // system call also keeps an address-sanitizer build from judging the copy: a
    // stack holds the sanitizer's poisoned red zones, which its write() checks.
    void memory(uint64_t address, size_t size)
    {
        flush();
        m_pos += size;
        while (size > 0 && m_ok) {
            const size_t page_rest = 4096 - size_t(address % 4096);
            const size_t chunk = size < page_rest ? size : page_rest;
            const ssize_t n = ::syscall(SYS_write, m_fd, reinterpret_cast<const void*>(address), chunk);
            if (n < 0 && errno == EINTR)
                continue;
            size_t done = n > 0 ? size_t(n) : 0;
            if (n < 0) {
                if (errno != EFAULT) {
                    m_ok = false;
                    return;
                }
                static const char zero[4096] = {};
                m_ok = MinidumpWriter::write_all(m_fd, zero, chunk);
                done = chunk;
            }
            address += done;
            size -= done;
        }
    }

    void flush()
    {
        if (m_used > 0 && m_ok)
            m_ok = MinidumpWriter::write_all(m_fd, m_buf, m_used);
        m_used = 0;
    }

private:
    int m_fd;
    char* m_buf;
    size_t m_capacity;
    size_t m_used = 0;
    uint64_t m_pos = 0;
    bool m_ok = true;
};

void store16(char* at, uint16_t v)
{
    std::memcpy(at, &v, 2);
}
void store32(char* at, uint32_t v)
{
    std::memcpy(at, &v, 4);
}
void store64(char* at, uint64_t v)
{
    std::memcpy(at, &v, 8);
}

// Decodes UTF-8 into UTF-16 code units; returns how many. Writes them when out is
// given. Malformed bytes become U+FFFD, so that any path still makes a name.
size_t utf16_units(const char* s, size_t n, Out* out)
{
    size_t units = 0;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xfffd;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xe0) == 0xc0) {
            len = 2;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
        }
        if (len > 1) {
            bool valid = i + len <= n;
            uint32_t v = c & (0xff >> (len + 1));
            for (size_t k = 1; valid && k < len; ++k) {
                const unsigned char cc = static_cast<unsigned char>(s[i + k]);
                valid = (cc & 0xc0) == 0x80;
                v = (v << 6) | (cc & 0x3f);
            }
            if (valid)
                cp = v;
            else
                len = 1;
        }
        i += len;
        if (cp >= 0x10000) {
            if (out) {
                out->u16(uint16_t(0xd800 + ((cp - 0x10000) >> 10)));
                out->u16(uint16_t(0xdc00 + ((cp - 0x10000) & 0x3ff)));
            }
            units += 2;
        } else {
            if (out)
                out->u16(uint16_t(cp));
            units += 1;
        }
    }
    return units;
}

// A length-prefixed UTF-16 string with its terminator; returns its RVA.
uint32_t put_string(Out& out, const char* s, size_t n)
{
    out.align(4);
    const uint32_t rva = out.pos();
    out.u32(uint32_t(utf16_units(s, n, nullptr) * 2));
    utf16_units(s, n, &out);
    out.u16(0);
    return rva;
}

bool parse_hex(const char*& p, const char* end, uint64_t& value)
{
    value = 0;
    const char* start = p;
    while (p < end) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = (value << 4) | uint64_t(digit);
        ++p;
    }
    return p > start;
}

void skip_spaces(const char*& p, const char* end)
{
    while (p < end && *p == ' ')
        ++p;
}

void skip_word(const char*& p, const char* end)
{
    while (p < end && *p != ' ' && *p != '\n')
        ++p;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool parse_mapping(const char* line, const char* end, Mapping& m)
{
    const char* p = line;
    if (!parse_hex(p, end, m.start) || p >= end || *p++ != '-' || !parse_hex(p, end, m.end))
        return false;
    skip_spaces(p, end);
    if (end - p < 4)
        return false;
    m.readable = p[0] == 'r';
    m.writable = p[1] == 'w';
    p += 4;
    skip_spaces(p, end);
    if (!parse_hex(p, end, m.offset))
        return false;
    skip_spaces(p, end);
    skip_word(p, end); // device
    skip_spaces(p, end);
    m.inode = 0;
    while (p < end && *p >= '0' && *p <= '9')
        m.inode = m.inode * 10 + uint64_t(*p++ - '0');
    skip_spaces(p, end);
    m.path = p;
    m.path_length = uint32_t(end - p);
    return true;
}

// Calls f(mapping) for each line of the maps text.
template <typename F> void for_each_mapping(const char* text, size_t size, F f)
{
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        const char* line_end = p;
        while (line_end < end && *line_end != '\n')
            ++line_end;
        Mapping m;
        if (parse_mapping(p, line_end, m))
            f(m);
        p = line_end + 1;
    }
}

// Copies memory of this process without touching it: a page that is mapped but
// cannot be read (a file mapping past the end of its file raises SIGBUS) makes the
// call fail instead of raising a second signal inside the handler.
bool read_memory(void* to, uint64_t from, size_t size)
{
    struct iovec local = {to, size};
    struct iovec remote = {reinterpret_cast<void*>(from), size};
    return ::syscall(SYS_process_vm_readv, ::getpid(), &local, 1, &remote, 1, 0) == ssize_t(size);
}

// The GNU build id from the module's notes. The notes must lie in the module's first
// mapping, where linkers put them.
uint32_t read_build_id(const Mapping& first, uint8_t* out)
{
    const uint64_t size = first.end - first.start;
    Elf64_Ehdr eh;
    if (!first.readable || size < sizeof(eh) || !read_memory(&eh, first.start, sizeof(eh)) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phoff + uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > size)
        return 0;
    auto header = [&](int i, Elf64_Phdr& ph) {
        return read_memory(&ph, first.start + eh.e_phoff + uint64_t(i) * sizeof(ph), sizeof(ph));
    };
    uint64_t bias = first.start;
    Elf64_Phdr ph;
    for (int i = 0; i < eh.e_phnum; ++i) {
        if (header(i, ph) && ph.p_type == PT_LOAD && ph.p_offset == 0) {
            bias = first.start - (ph.p_vaddr & ~uint64_t(4095));
            break;
        }
    }
    char notes[2048];
    for (int i = 0; i < eh.e_phnum; ++i) {
        if (!header(i, ph) || ph.p_type != PT_NOTE)
            continue;
        const uint64_t at = bias + ph.p_vaddr;
        const uint64_t length = ph.p_filesz < sizeof(notes) ? ph.p_filesz : sizeof(notes);
        if (at < first.start || at + length > first.end || !read_memory(notes, at, size_t(length)))
            continue;
        uint64_t pos = 0;
        while (pos + sizeof(Elf64_Nhdr) <= length) {
            Elf64_Nhdr note;
            std::memcpy(&note, notes + pos, sizeof(note));
            const uint64_t name_at = pos + sizeof(Elf64_Nhdr);
            const uint64_t desc_at = name_at + ((uint64_t(note.n_namesz) + 3) & ~uint64_t(3));
            const uint64_t next = desc_at + ((uint64_t(note.n_descsz) + 3) & ~uint64_t(3));
            if (next > length)
                break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(notes + name_at, "GNU", 4) == 0) {
                const uint32_t n = note.n_descsz < kMaxBuildId ? note.n_descsz : uint32_t(kMaxBuildId);
                std::memcpy(out, notes + desc_at, n);
                return n;
            }
            pos = next;
        }
    }
    return 0;
}

bool is_elf(const Mapping& m)
{
    char magic[SELFMAG];
    return m.readable && m.end - m.start >= SELFMAG && read_memory(magic, m.start, SELFMAG) &&
           std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

// One module per ELF file: from its mapping at file offset 0 to the end of the
// last mapping of the same file that follows.
size_t collect_modules(const char* maps, size_t maps_size, Module* modules, size_t capacity)
{
    size_t count = 0;
    Module* current = nullptr;
    for_each_mapping(maps, maps_size, [&](const Mapping& m) {
        const bool file = m.inode != 0 && m.path_length > 0 && m.path[0] == '/';
        if (current && file && m.path_length == current->path_length &&
            std::memcmp(m.path, current->path, m.path_length) == 0) {
            current->end = m.end;
            return;
        }
        current = nullptr;
        if (!file || m.offset != 0 || count == capacity || !is_elf(m))
            return;
        current = &modules[count++];
        std::memset(current, 0, sizeof(Module));
        current->base = m.start;
        current->end = m.end;
        current->path = m.path;
        current->path_length = m.path_length;
        current->build_id_length = read_build_id(m, current->build_id);
    });
    return count;
}

size_t read_maps(char* buffer, size_t capacity)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t size = 0;
    while (size < capacity) {
        const ssize_t n = ::read(fd, buffer + size, capacity - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += size_t(n);
    }
    ::close(fd);
    // A text cut by a full buffer loses its last partial line, not a module's tail.
    while (size == capacity && size > 0 && buffer[size - 1] != '\n')
        --size;
    return size;
}

void fill_context(char* ctx, const void* context)
{
    std::memset(ctx, 0, kContextSize);
    store32(ctx + 0x30, kContextFlags);
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    const greg_t* g = uc->uc_mcontext.gregs;
    const uint64_t csgsfs = uint64_t(g[REG_CSGSFS]);
    uint16_t ss = uint16_t(csgsfs >> 48);
    if (ss == 0)
        ss = 0x2b; // older kernels leave it out; the user data selector is fixed
    if (uc->uc_mcontext.fpregs)
        store32(ctx + 0x34, uc->uc_mcontext.fpregs->mxcsr);
    store16(ctx + 0x38, uint16_t(csgsfs & 0xffff));         // cs
    store16(ctx + 0x3e, uint16_t((csgsfs >> 32) & 0xffff)); // fs
    store16(ctx + 0x40, uint16_t((csgsfs >> 16) & 0xffff)); // gs
    store16(ctx + 0x42, ss);
    store32(ctx + 0x44, uint32_t(g[REG_EFL]));
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                         REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i)
        store64(ctx + 0x78 + 8 * i, uint64_t(g[order[i]]));
    // The floating-point area has the FXSAVE layout in both.
    if (uc->uc_mcontext.fpregs)
        std::memcpy(ctx + 0x100, uc->uc_mcontext.fpregs, 512);
#else
    (void)context;
#endif
}

uint64_t stack_pointer(const void* context)
{
#if defined(__x86_64__)
    return uint64_t(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#else
    (void)context;
    return 0;
#endif
}

uint64_t instruction_pointer(const void* context)
{
#if defined(__x86_64__)
    return uint64_t(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
    return 0;
#endif
}

} // namespace

bool MinidumpWriter::write_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

MinidumpWriter::Facts MinidumpWriter::facts_of_this_system()
{
    Facts facts;
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    facts.processors = cpus > 0 ? uint32_t(cpus) : 1;
    struct utsname names = {};
    if (::uname(&names) == 0) {
        unsigned parts[3] = {0, 0, 0};
        const char* p = names.release;
        for (int i = 0; i < 3 && *p; ++i) {
            while (*p >= '0' && *p <= '9')
                parts[i] = parts[i] * 10 + unsigned(*p++ - '0');
            if (*p == '.')
                ++p;
            else
                break;
        }
        facts.os_major = parts[0];
        facts.os_minor = parts[1];
        facts.os_build = parts[2];
        std::snprintf(facts.os_description, sizeof(facts.os_description), "Linux %s %s %s", names.release,
                      names.version, names.machine);
    }
    return facts;
}

MinidumpWriter::MinidumpWriter(const Facts& facts, char* scratch, size_t scratch_size)
    : m_facts(facts), m_scratch(scratch), m_scratch_size(scratch_size)
{
}

bool MinidumpWriter::write(int fd, int signal, const siginfo_t* info, const void* context, pid_t thread_id)
{
    // Scratch: staging buffer, module table, maps text.
    const size_t table_bytes = kMaxModules * sizeof(Module);
    if (m_scratch_size < kStagingSize + table_bytes + 4096)
        return false;
    char* staging = m_scratch;
    auto* modules = reinterpret_cast<Module*>(m_scratch + kStagingSize);
    char* maps = m_scratch + kStagingSize + table_bytes;
    const size_t maps_size = read_maps(maps, m_scratch_size - kStagingSize - table_bytes);
    const size_t module_count = collect_modules(maps, maps_size, modules, kMaxModules);

    // The stack from just below the stack pointer to the top of its mapping.
    const uint64_t sp = stack_pointer(context);
    uint64_t stack_start = 0;
    uint64_t stack_size = 0;
    for_each_mapping(maps, maps_size, [&](const Mapping& m) {
        if (sp >= m.start && sp < m.end && m.readable) {
            stack_start = (sp - kRedZone >= m.start ? sp - kRedZone : m.start) & ~uint64_t(15);
            if (stack_start < m.start)
                stack_start = m.start;
            stack_size = m.end - stack_start;
            if (stack_size > kMaxStackBytes)
                stack_size = kMaxStackBytes;
        }
    });

    Out out(fd, staging, kStagingSize);
    struct Entry
    {
        uint32_t type, size, rva;
    } directory[kStreamCount];
    int entries = 0;
    out.zeros(kHeaderSize + kStreamCount * kDirectoryEntrySize);

    // System information, with the kernel's description as its version text.
    out.align(8);
    const uint32_t system_rva = out.pos();
    out.u16(kArchitectureAmd64);
    out.u16(0); // processor level
    out.u16(0); // processor revision
    const uint8_t processors = m_facts.processors > 255 ? 255 : uint8_t(m_facts.processors);
    out.put(&processors, 1);
    const uint8_t product_type = 1; // a workstation
    out.put(&product_type, 1);
    out.u32(m_facts.os_major);
    out.u32(m_facts.os_minor);
    out.u32(m_facts.os_build);
    out.u32(kPlatformLinux);
    out.u32(system_rva + kSystemInfoSize); // the version text follows at once
    out.u16(0);                            // suite mask
    out.u16(0);
    out.zeros(24); // processor features
    put_string(out, m_facts.os_description, std::strlen(m_facts.os_description));
    directory[entries++] = {kSystemInfoStream, kSystemInfoSize, system_rva};

    out.align(4);
    const uint32_t misc_rva = out.pos();
    out.u32(kMiscInfoSize);
    out.u32(kMiscProcessIdValid);
    out.u32(uint32_t(::getpid()));
    out.zeros(12);
    directory[entries++] = {kMiscInfoStream, kMiscInfoSize, misc_rva};

    char ctx[kContextSize];
    fill_context(ctx, context);
    out.align(16);
    const uint32_t context_rva = out.pos();
    out.put(ctx, kContextSize);

    out.align(16);
    const uint32_t stack_rva = out.pos();
    out.memory(stack_start, size_t(stack_size));

    out.align(4);
    const uint32_t threads_rva = out.pos();
    out.u32(1);
    out.u32(uint32_t(thread_id));
    out.u32(0); // suspend count
    out.u32(0); // priority class
    out.u32(0); // priority
    out.u64(0); // thread environment block
    out.u64(stack_start);
    out.u32(uint32_t(stack_size));
    out.u32(stack_rva);
    out.u32(kContextSize);
    out.u32(context_rva);
    directory[entries++] = {kThreadListStream, 4 + kThreadSize, threads_rva};

    // The signal as the exception code, its si_code as the flags. A signal sent by a
    // process has no fault address: the instruction pointer stands in for it.
    const bool from_kernel = info && info->si_code > 0 && signal != SIGABRT;
    const uint64_t fault_address =
        from_kernel ? uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)) : instruction_pointer(context);
    out.align(4);
    const uint32_t exception_rva = out.pos();
    out.u32(uint32_t(thread_id));
    out.u32(0);
    out.u32(uint32_t(signal));
    out.u32(info ? uint32_t(info->si_code) : 0);
    out.u64(0); // chained record
    out.u64(fault_address);
    out.u32(0); // parameters
    out.u32(0);
    out.zeros(15 * 8);
    out.u32(kContextSize);
    out.u32(context_rva);
    directory[entries++] = {kExceptionStream, kExceptionSize, exception_rva};

    for (size_t i = 0; i < module_count; ++i) {
        Module& m = modules[i];
        m.name_rva = put_string(out, m.path, m.path_length);
        if (m.build_id_length > 0) {
            out.align(4);
            m.cv_rva = out.pos();
            out.u32(kCodeViewElfBuildId);
            out.put(m.build_id, m.build_id_length);
            m.cv_size = 4 + m.build_id_length;
        }
    }
    out.align(4);
    const uint32_t modules_rva = out.pos();
    out.u32(uint32_t(module_count));
    for (size_t i = 0; i < module_count; ++i) {
        const Module& m = modules[i];
        out.u64(m.base);
        out.u32(uint32_t(m.end - m.base));
        out.u32(0); // checksum
        out.u32(0); // time stamp
        out.u32(m.name_rva);
        out.zeros(52); // version information
        out.u32(m.cv_size);
        out.u32(m.cv_rva);
        out.zeros(8 + 16); // misc record, reserved
    }
    directory[entries++] = {kModuleListStream, uint32_t(4 + module_count * kModuleSize), modules_rva};

    out.align(4);
    const uint32_t memory_rva = out.pos();
    const uint32_t ranges = stack_size > 0 ? 1 : 0;
    out.u32(ranges);
    if (ranges) {
        out.u64(stack_start);
        out.u32(uint32_t(stack_size));
        out.u32(stack_rva);
    }
    directory[entries++] = {kMemoryListStream, 4 + ranges * kMemoryDescriptorSize, memory_rva};

    const uint32_t maps_rva = out.pos();
    out.put(maps, maps_size);
    directory[entries++] = {kLinuxMapsStream, uint32_t(maps_size), maps_rva};
    out.flush();
    if (!out.ok())
        return false;

    char head[kHeaderSize + kStreamCount * kDirectoryEntrySize] = {};
    store32(head, kSignature);
    store32(head + 4, kFormatVersion);
    store32(head + 8, kStreamCount);
    store32(head + 12, kHeaderSize);
    store32(head + 20, uint32_t(::time(nullptr)));
    for (int i = 0; i < entries; ++i) {
        char* e = head + kHeaderSize + i * kDirectoryEntrySize;
        store32(e, directory[i].type);
        store32(e + 4, directory[i].size);
        store32(e + 8, directory[i].rva);
    }
    return ::lseek(fd, 0, SEEK_SET) == 0 && MinidumpWriter::write_all(fd, head, sizeof(head));
}
