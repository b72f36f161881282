#pragma once

// Memory for the few buffers of megabytes that reading a large day fills at once: the
// ciphertext and plain text of its hash list, the list's strings, the table of its files.
// Each page first touched costs a fault; on the virtual machines the program is checked
// on a fault took 25-30 us, so a day's list alone spent some 150 ms of one core on them
// before its first file was judged. Such a buffer is asked for in huge pages where the
// system gives them, one fault for 2 MiB; elsewhere it is ordinary memory.

#include <cstddef>
#include <limits>
#include <new>

class LargeBuffer
{
public:
    LargeBuffer() = default;
    // Uninitialised bytes; data() is null when they cannot be had.
    explicit LargeBuffer(std::size_t bytes);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

    // Below this, ordinary memory: a huge page for a small buffer would only waste memory.
    static constexpr std::size_t kHugeFrom = std::size_t(1) << 20;

    // The raw calls behind the class, for allocators; free() takes the size given.
    static void* allocate(std::size_t bytes);
    static void free(void* data, std::size_t bytes);

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

// Elements of a standard container in a LargeBuffer's kind of memory.
template <class T> struct LargeAllocator
{
    using value_type = T;
    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        void* p = LargeBuffer::allocate(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept { LargeBuffer::free(p, n * sizeof(T)); }
    template <class U> bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const LargeAllocator<U>&) const noexcept { return false; }
};
