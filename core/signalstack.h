#pragma once

// A stack of its own for signal handlers, on every thread. A thread that overflows its
// stack faults with no room left to run a handler on it: without a second stack the
// kernel ends the process and no crash report is made.
//
// Threads we do not create (Qt's, the audio system's, the C++ library's) get theirs as
// they start: this file defines pthread_create, which comes before the C library's in
// the program's symbol lookup, so calls from Qt and the other shared libraries reach it
// too. It starts the new thread on a small trampoline that installs the stack, frees it
// when the thread ends and then runs the thread's own function. A thread that already
// has a second stack (the address sanitizer gives one to each thread it starts) keeps it.
// The main thread, which nothing starts, gets its own through install_on_this_thread().

class SignalStack
{
public:
    // Gives the calling thread a second stack for signals unless it has one already;
    // true when it has one afterwards. The stack is freed when the thread ends.
    static bool install_on_this_thread();

    // Size of the stacks given out, without their guard page.
    static constexpr unsigned long kSize = 64 * 1024;
};
