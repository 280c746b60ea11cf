/*
 * One atomic flag carries the signal from handler to StopRequested; nothing here clears it, so a
 * stop request stays in force.
 */
#include "link_wait.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<bool> g_stopRequested{false};

void OnStopSignal(int)
{
    g_stopRequested.store(true);
}

}  // namespace

void CatchStopSignals()
{
    struct sigaction action{};
    action.sa_handler = &OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested()
{
    return g_stopRequested.load();
}
