#include "minidumpwriter.h"

#include "crashhandler.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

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
// How far below a stack an overflowing thread's stack pointer may lie: the kernel keeps
// a gap of 256 pages below a growing stack, glibc one guard page below a thread's.
constexpr uint64_t kMaxGuardGap = 1024 * 1024 + 65536;
constexpr size_t kMaxBuildId = 32;
constexpr uint64_t kPage = 4096;

struct Mapping
{
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    uint64_t inode = 0;
    bool readable = false;
    std::string path;
};

struct Module
{
    uint64_t base = 0;
    uint64_t end = 0;
    std::string path;
    uint8_t build_id[kMaxBuildId] = {};
    uint32_t build_id_length = 0;
    uint32_t name_rva = 0;
    uint32_t cv_rva = 0;
    uint32_t cv_size = 0;
};

struct Range
{
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t rva = 0;
};

// The dump is built in memory, then written at once.
class Out
{
public:
    uint32_t pos() const { return uint32_t(m_data.size()); }
    void put(const void* data, size_t size) { m_data.append(static_cast<const char*>(data), size); }
    void u16(uint16_t v) { put(&v, 2); }
    void u32(uint32_t v) { put(&v, 4); }
    void u64(uint64_t v) { put(&v, 8); }
    void zeros(size_t n) { m_data.append(n, '\0'); }
    void align(size_t a) { zeros((a - m_data.size() % a) % a); }
    void store32(uint32_t at, uint32_t v) { std::memcpy(&m_data[at], &v, 4); }
    // Process memory, page by page: a page that cannot be read becomes zeros.
    void memory(const TracedProcess& process, uint64_t address, uint64_t size)
    {
        while (size > 0) {
            const uint64_t chunk = std::min(size, kPage - address % kPage);
            const size_t at = m_data.size();
            m_data.resize(at + chunk);
            if (!process.read(address, &m_data[at], size_t(chunk)))
                std::memset(&m_data[at], 0, size_t(chunk));
            address += chunk;
            size -= chunk;
        }
    }
    std::string take() { return std::move(m_data); }

private:
    std::string m_data;
};

// Decodes UTF-8 into UTF-16 code units and writes them (when out is given); returns
// how many. Malformed bytes become U+FFFD, so that any path still makes a name.
size_t utf16_units(const std::string& s, Out* out)
{
    size_t units = 0;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xfffd;
        size_t len = 1;
        if (c < 0x80)
            cp = c;
        else if ((c & 0xe0) == 0xc0)
            len = 2;
        else if ((c & 0xf0) == 0xe0)
            len = 3;
        else if ((c & 0xf8) == 0xf0)
            len = 4;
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
uint32_t put_string(Out& out, const std::string& s)
{
    out.align(4);
    const uint32_t rva = out.pos();
    out.u32(uint32_t(utf16_units(s, nullptr) * 2));
    utf16_units(s, &out);
    out.u16(0);
    return rva;
}

// The lines of a maps text: "start-end perms offset dev inode   path".
std::vector<Mapping> parse_maps(const std::string& text)
{
    std::vector<Mapping> mappings;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        Mapping m;
        char perms[8] = {};
        unsigned long long start = 0, stop = 0, offset = 0, inode = 0;
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %llu %n", &start, &stop, perms, &offset, &inode,
                        &path_at) < 5)
            continue;
        m.start = start;
        m.end = stop;
        m.offset = offset;
        m.inode = inode;
        m.readable = perms[0] == 'r';
        if (path_at > 0 && size_t(path_at) <= line.size())
            m.path = line.substr(size_t(path_at));
        mappings.push_back(m);
    }
    return mappings;
}

// The GNU build id from the module's notes. The notes must lie in the module's first
// mapping, where linkers put them.
uint32_t read_build_id(const TracedProcess& process, const Mapping& first, uint8_t* out)
{
    const uint64_t size = first.end - first.start;
    Elf64_Ehdr eh;
    if (!first.readable || size < sizeof(eh) || !process.read(first.start, &eh, sizeof(eh)) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phoff + uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > size)
        return 0;
    auto header = [&](int i, Elf64_Phdr& ph) {
        return process.read(first.start + eh.e_phoff + uint64_t(i) * sizeof(ph), &ph, sizeof(ph));
    };
    uint64_t bias = first.start;
    Elf64_Phdr ph;
    for (int i = 0; i < eh.e_phnum; ++i) {
        if (header(i, ph) && ph.p_type == PT_LOAD && ph.p_offset == 0) {
            bias = first.start - (ph.p_vaddr & ~(kPage - 1));
            break;
        }
    }
    char notes[2048];
    for (int i = 0; i < eh.e_phnum; ++i) {
        if (!header(i, ph) || ph.p_type != PT_NOTE)
            continue;
        const uint64_t at = bias + ph.p_vaddr;
        const uint64_t length = std::min<uint64_t>(ph.p_filesz, sizeof(notes));
        if (at < first.start || at + length > first.end || !process.read(at, notes, size_t(length)))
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
                const uint32_t n = std::min<uint32_t>(note.n_descsz, kMaxBuildId);
                std::memcpy(out, notes + desc_at, n);
                return n;
            }
            pos = next;
        }
    }
    return 0;
}

bool is_elf(const TracedProcess& process, const Mapping& m)
{
    char magic[SELFMAG];
    return m.readable && m.end - m.start >= SELFMAG && process.read(m.start, magic, SELFMAG) &&
           std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

// One module per ELF file: from its mapping at file offset 0 to the end of the last
// mapping of the same file that follows.
std::vector<Module> collect_modules(const TracedProcess& process, const std::vector<Mapping>& mappings)
{
    std::vector<Module> modules;
    bool extending = false;
    for (const Mapping& m : mappings) {
        const bool file = m.inode != 0 && !m.path.empty() && m.path[0] == '/';
        if (extending && file && m.path == modules.back().path) {
            modules.back().end = m.end;
            continue;
        }
        extending = false;
        if (!file || m.offset != 0 || !is_elf(process, m))
            continue;
        Module module;
        module.base = m.start;
        module.end = m.end;
        module.path = m.path;
        module.build_id_length = read_build_id(process, m, module.build_id);
        modules.push_back(module);
        extending = true;
    }
    return modules;
}

// The part of a thread's stack worth keeping: from just below its stack pointer to the
// top of its mapping, at most kMaxStackBytes. An overflowed stack's pointer lies in the
// guard gap below it: then the stack is the first readable mapping above.
Range stack_range(const std::vector<Mapping>& mappings, uint64_t sp)
{
    Range range;
    for (const Mapping& m : mappings) {
        if (m.end <= sp || !m.readable)
            continue;
        if (m.start <= sp) {
            range.start = std::max(m.start, (sp - kRedZone) & ~uint64_t(15));
        } else if (m.start - sp <= kMaxGuardGap) {
            range.start = m.start;
        } else {
            break;
        }
        range.size = std::min<uint64_t>(m.end - range.start, MinidumpWriter::kMaxStackBytes);
        break;
    }
    return range;
}

void put_context(Out& out, const TracedProcess::Registers& r)
{
    const uint32_t at = out.pos();
    out.zeros(0x30);
    out.u32(kContextFlags);
    out.u32(r.mxcsr);
    for (const uint16_t segment : {r.cs, r.ds, r.es, r.fs, r.gs, r.ss})
        out.u16(segment);
    out.u32(r.flags);
    out.zeros(6 * 8); // debug registers
    for (const uint64_t v : r.general)
        out.u64(v);
    out.put(r.fxsave, sizeof(r.fxsave)); // the same FXSAVE layout in both
    out.zeros(kContextSize - (out.pos() - at));
}

std::string system_description()
{
    struct utsname names = {};
    if (::uname(&names) != 0)
        return "Linux";
    return std::string("Linux ") + names.release + " " + names.version + " " + names.machine;
}

} // namespace

MinidumpWriter::MinidumpWriter(const TracedProcess& process) : m_process(process) {}

std::string MinidumpWriter::make(const Crash& crash) const
{
    const std::string maps = m_process.memory_map();
    const std::vector<Mapping> mappings = parse_maps(maps);
    std::vector<Module> modules = collect_modules(m_process, mappings);

    // Every thread, the crashing one with its registers at the fault rather than those
    // of the handler it waits in.
    struct ThreadEntry
    {
        pid_t id;
        const TracedProcess::Registers* registers;
        Range stack;
        uint32_t context_rva;
    };
    std::vector<ThreadEntry> threads;
    bool crashed_listed = false;
    for (const TracedProcess::Thread& t : m_process.threads()) {
        const bool crashed = t.id == crash.thread_id;
        crashed_listed = crashed_listed || crashed;
        threads.push_back({t.id, crashed ? &crash.registers : &t.registers, {}, 0});
    }
    if (!crashed_listed)
        threads.push_back({crash.thread_id, &crash.registers, {}, 0});
    for (ThreadEntry& t : threads)
        t.stack = stack_range(mappings, t.registers->stack_pointer());

    // Stacks may share a mapping (a thread in a handler on another's stack is not one of
    // ours, but two ranges must never overlap in the memory list): merge what overlaps.
    std::vector<Range> blocks;
    for (const ThreadEntry& t : threads)
        if (t.stack.size > 0)
            blocks.push_back(t.stack);
    std::sort(blocks.begin(), blocks.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> merged;
    for (const Range& b : blocks) {
        if (!merged.empty() && b.start <= merged.back().start + merged.back().size) {
            const uint64_t end = std::max(merged.back().start + merged.back().size, b.start + b.size);
            merged.back().size = end - merged.back().start;
        } else {
            merged.push_back(b);
        }
    }

    Out out;
    struct Entry
    {
        uint32_t type, size, rva;
    } directory[kStreamCount];
    int entries = 0;
    out.zeros(kHeaderSize + kStreamCount * kDirectoryEntrySize);

    // System information, with the kernel's description as its version text.
    const std::string description = system_description();
    unsigned parts[3] = {0, 0, 0};
    std::sscanf(description.c_str(), "Linux %u.%u.%u", &parts[0], &parts[1], &parts[2]);
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    out.align(8);
    const uint32_t system_rva = out.pos();
    out.u16(kArchitectureAmd64);
    out.u16(0); // processor level
    out.u16(0); // processor revision
    const uint8_t processors = uint8_t(std::clamp<long>(cpus, 1, 255));
    out.put(&processors, 1);
    const uint8_t product_type = 1; // a workstation
    out.put(&product_type, 1);
    for (const unsigned part : parts)
        out.u32(part);
    out.u32(kPlatformLinux);
    out.u32(system_rva + kSystemInfoSize); // the version text follows at once
    out.u16(0);                            // suite mask
    out.u16(0);
    out.zeros(24); // processor features
    put_string(out, description);
    directory[entries++] = {kSystemInfoStream, kSystemInfoSize, system_rva};

    out.align(4);
    const uint32_t misc_rva = out.pos();
    out.u32(kMiscInfoSize);
    out.u32(kMiscProcessIdValid);
    out.u32(uint32_t(m_process.pid()));
    out.zeros(12);
    directory[entries++] = {kMiscInfoStream, kMiscInfoSize, misc_rva};

    uint32_t crash_context_rva = 0;
    for (ThreadEntry& t : threads) {
        out.align(16);
        t.context_rva = out.pos();
        put_context(out, *t.registers);
        if (t.id == crash.thread_id)
            crash_context_rva = t.context_rva;
    }

    for (Range& block : merged) {
        out.align(16);
        block.rva = out.pos();
        out.memory(m_process, block.start, block.size);
    }
    auto rva_of = [&merged](const Range& r) -> uint32_t {
        for (const Range& block : merged)
            if (r.start >= block.start && r.start + r.size <= block.start + block.size)
                return block.rva + uint32_t(r.start - block.start);
        return 0;
    };

    out.align(4);
    const uint32_t threads_rva = out.pos();
    out.u32(uint32_t(threads.size()));
    for (const ThreadEntry& t : threads) {
        out.u32(uint32_t(t.id));
        out.u32(0); // suspend count
        out.u32(0); // priority class
        out.u32(0); // priority
        out.u64(0); // thread environment block
        out.u64(t.stack.start);
        out.u32(uint32_t(t.stack.size));
        out.u32(t.stack.size > 0 ? rva_of(t.stack) : 0);
        out.u32(kContextSize);
        out.u32(t.context_rva);
    }
    directory[entries++] = {kThreadListStream, uint32_t(4 + threads.size() * kThreadSize), threads_rva};

    // The signal as the exception code, its si_code as the flags. A signal sent by a
    // process has no fault address: the instruction pointer stands in for it.
    const bool from_kernel = !CrashHandler::sent_by_process(crash.code) && crash.signal != SIGABRT;
    const uint64_t fault_address = from_kernel ? crash.fault_address : crash.registers.instruction_pointer();
    out.align(4);
    const uint32_t exception_rva = out.pos();
    out.u32(uint32_t(crash.thread_id));
    out.u32(0);
    out.u32(uint32_t(crash.signal));
    out.u32(uint32_t(crash.code));
    out.u64(0); // chained record
    out.u64(fault_address);
    out.u32(0); // parameters
    out.u32(0);
    out.zeros(15 * 8);
    out.u32(kContextSize);
    out.u32(crash_context_rva);
    directory[entries++] = {kExceptionStream, kExceptionSize, exception_rva};

    for (Module& m : modules) {
        m.name_rva = put_string(out, m.path);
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
    out.u32(uint32_t(modules.size()));
    for (const Module& m : modules) {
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
    directory[entries++] = {kModuleListStream, uint32_t(4 + modules.size() * kModuleSize), modules_rva};

    out.align(4);
    const uint32_t memory_rva = out.pos();
    out.u32(uint32_t(merged.size()));
    for (const Range& block : merged) {
        out.u64(block.start);
        out.u32(uint32_t(block.size));
        out.u32(block.rva);
    }
    directory[entries++] = {kMemoryListStream, uint32_t(4 + merged.size() * kMemoryDescriptorSize),
                            memory_rva};

    const uint32_t maps_rva = out.pos();
    out.put(maps.data(), maps.size());
    directory[entries++] = {kLinuxMapsStream, uint32_t(maps.size()), maps_rva};

    out.store32(0, kSignature);
    out.store32(4, kFormatVersion);
    out.store32(8, kStreamCount);
    out.store32(12, kHeaderSize);
    out.store32(20, uint32_t(::time(nullptr)));
    for (int i = 0; i < entries; ++i) {
        const uint32_t at = kHeaderSize + uint32_t(i) * kDirectoryEntrySize;
        out.store32(at, directory[i].type);
        out.store32(at + 4, directory[i].size);
        out.store32(at + 8, directory[i].rva);
    }

    return out.take();
}
