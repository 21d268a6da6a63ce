#include "actions/stop_signals.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <poll.h>

namespace hostprep::actions {

namespace {

volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gRunningTool = 0;

void onStopSignal(int signal) {
    int savedErrno = errno;
    if (gStopSignal == 0) {
        gStopSignal = signal;
    }
    pid_t tool = gRunningTool;
    if (tool > 0) {
        ::kill(tool, signal);
    }
    errno = savedErrno;
}

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

timespec monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// `deadline - now`, or nothing when the deadline has passed.
bool timeLeft(const timespec& deadline, timespec& left) {
    timespec now = monotonicNow();
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1'000'000'000;
        --left.tv_sec;
    }
    return left.tv_sec >= 0 && (left.tv_sec > 0 || left.tv_nsec > 0);
}

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // Every stop signal is held while one is handled, so the handlers never interleave.
    action.sa_mask = stopSignalSet();
    action.sa_flags = 0;  // no SA_RESTART: a sleep or a wait must see the signal
    for (int signal : kStopSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

int stopSignal() {
    return gStopSignal;
}

std::string signalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

StopSignalsHeld::StopSignalsHeld() {
    sigset_t stop = stopSignalSet();
    ::sigprocmask(SIG_BLOCK, &stop, &previous_);
    waitMask_ = previous_;
    for (int signal : kStopSignals) {
        sigdelset(&waitMask_, signal);
    }
}

StopSignalsHeld::~StopSignalsHeld() {
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void setRunningTool(pid_t pid) {
    gRunningTool = pid;
}

bool sleepUnlessStopped(std::chrono::seconds delay) {
    timespec deadline = monotonicNow();
    deadline.tv_sec += static_cast<std::time_t>(delay.count());
    // Held outside the wait and let through only inside ppoll, atomically: a signal that arrives
    // between the check and the wait cannot be missed.
    StopSignalsHeld held;
    timespec left{};
    while (stopSignal() == 0 && timeLeft(deadline, left)) {
        ::ppoll(nullptr, 0, &left, &held.maskToWaitUnder());
    }
    return stopSignal() == 0;
}

}  // namespace hostprep::actions
