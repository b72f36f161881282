/*
 * Removes just the fault signals from the calling thread's blocked mask; other blocked signals
 * stay blocked.
 */
#include "faultsignals.h"

#include <pthread.h>

void unblock_fault_signals_on_this_thread()
{
    sigset_t faults;
    sigemptyset(&faults);
    for (int signal : kFaultSignals)
        sigaddset(&faults, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}
