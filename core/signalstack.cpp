/*
 * Gives each thread an alternate signal stack. install_on_this_thread maps a guarded stack and
 * registers it with sigaltstack, and the thread_local OwnedStack unregisters and unmaps it when
 * the thread ends. The pthread_create defined here wraps every new thread's function in
 * start_with_signal_stack, so the install runs before that function.
 */
#include "signalstack.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One page below each stack is made inaccessible, so the mapping is kGuard + kSize bytes: 4096 +
// 65536 = 69632.
constexpr size_t kGuard = 4096;

// Owns the calling thread's stack for signals; a thread_local so that its destructor
// runs at every end of the thread, pthread_exit and cancellation included.
struct OwnedStack
{
    void* base = nullptr;
    ~OwnedStack()
    {
        if (!base)
            return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        // The memory is unmapped only once the stack is switched off; if sigaltstack fails, it
        // stays mapped rather than leave the kernel pointing at freed memory.
        if (::sigaltstack(&off, nullptr) == 0)
            ::munmap(base, kGuard + SignalStack::kSize);
    }
};
thread_local OwnedStack t_owned;

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction next_create()
{
    // RTLD_NEXT finds the next pthread_create in lookup order, the C library's, behind this one;
    // it is looked up once and cached.
    static const CreateFunction next = reinterpret_cast<CreateFunction>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

struct ThreadStart
{
    void* (*function)(void*);
    void* argument;
};

void* start_with_signal_stack(void* data)
{
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    // The heap record is freed before the thread function runs, so nothing of it outlives the
    // start.
    delete static_cast<ThreadStart*>(data);
    SignalStack::install_on_this_thread();
    return start.function(start.argument);
}

} // namespace

bool SignalStack::install_on_this_thread()
{
    stack_t current = {};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return true;
    // A guard page below it: a handler that outgrows the stack faults instead of
    // writing over whatever lies below.
    void* base = ::mmap(nullptr, kGuard + kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return false;
    ::mprotect(base, kGuard, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char*>(base) + kGuard;
    stack.ss_size = kSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(base, kGuard + kSize);
        return false;
    }
    t_owned.base = base;
    return true;
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*),
                              void* argument)
{
    const CreateFunction next = next_create();
    // With no real pthread_create found, no thread can be started, and EAGAIN reports that.
    if (!next)
        return EAGAIN;
    auto* start = new (std::nothrow) ThreadStart{function, argument};
    // Without memory for the trampoline record, the thread still starts, only without a signal
    // stack.
    if (!start)
        return next(thread, attributes, function, argument);
    const int result = next(thread, attributes, start_with_signal_stack, start);
    if (result != 0)
        delete start;
    return result;
}
