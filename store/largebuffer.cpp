/*
 * Hands out memory either from malloc, for sizes below kHugeFrom, or from an anonymous mapping
 * aligned to a 2 MiB boundary and advised for huge pages. free() chooses the matching release from
 * the size alone, so it must get the same size that allocate got. LargeBuffer wraps one such block
 * as a move-only owner.
 */
#include "largebuffer.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include <sys/mman.h>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t roundedUp(std::size_t bytes)
{
    // Rounds up to a multiple of 2 MiB, so 3 MiB becomes 4 MiB; the mask works because kHugePage
    // is a power of two.
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

} // namespace

void* LargeBuffer::allocate(std::size_t bytes)
{
    if (bytes < kHugeFrom)
        return std::malloc(bytes ? bytes : 1);
    // Keeps span + kHugePage from wrapping around.
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePage)
        return nullptr;
    // A huge page needs an aligned start: map one page more and give back what lies
    // before and after the aligned span.
    const std::size_t span = roundedUp(bytes);
    void* mapped =
        ::mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    // If mmap returns an address 0.5 MiB past a boundary, the 1.5 MiB before the next boundary is
    // returned here and the 0.5 MiB after the span below.
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    // An already aligned mapping has no head, and the whole spare page is the tail.
    if (const std::size_t tail = kHugePage - (aligned - start))
        ::munmap(reinterpret_cast<void*>(aligned + span), tail);
    // Only advice: without huge pages the span is ordinary memory.
    ::madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void LargeBuffer::free(void* data, std::size_t bytes)
{
    if (!data)
        return;
    if (bytes < kHugeFrom)
        std::free(data);
    else
        ::munmap(data, roundedUp(bytes));
}

LargeBuffer::LargeBuffer(std::size_t bytes) : m_data(static_cast<char*>(allocate(bytes)))
{
    // m_size stays 0 when allocation fails, so a null buffer reports size 0.
    if (m_data)
        m_size = bytes;
}

LargeBuffer::~LargeBuffer()
{
    free(m_data, m_size);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    if (this != &other) {
        // The held block is released first; other is left empty, so its destructor frees nothing.
        free(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}
