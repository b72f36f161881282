#pragma once

// The signals of a fault in the program's own code. The crash capture reports a death by
// any of them, and a thread that runs our code must let them through to do so.
//
// A file of its own, apart from the crash capture: what only lets the signals through
// must not bring the capture's stacks for signals, and its pthread_create, into every
// program that plays sound. In the fuzzers, whose address sanitizer is linked into the
// program, that pthread_create would take the place of the sanitizer's, which then loses
// track of the threads and reports what only their stacks hold as leaked.

#include <csignal>
#include <iterator>

inline constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
inline constexpr int kFaultSignalCount = int(std::size(kFaultSignals));

// Lets the fault signals reach their handler on the calling thread. A library that runs
// our code on a thread of its own may have blocked them there (PulseAudio's main loop
// blocks every signal on its thread), and the kernel ends the process at once, with no
// report, on a fault whose signal is blocked. Called where such a thread enters our code;
// cheap enough for every entry.
void unblock_fault_signals_on_this_thread();
