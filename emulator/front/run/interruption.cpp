#include "front/run/interruption.h"

#include <signal.h>

#include <csignal>
#include <cstdio>

namespace ev40 {

namespace {
volatile std::sig_atomic_t caught = 0;

void note_signal(int signal) { caught = signal; }
}  // namespace

void catch_interruptions()
{
    struct sigaction action{};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait in poll() or sleep ends, and its loop looks
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interruption() { return caught; }

std::string interruption_name() { return caught == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM"; }

void end_by_interruption()
{
    const int signal = caught;
    if (signal == 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace ev40
