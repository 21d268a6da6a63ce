#pragma once

#include <chrono>
#include <string>

#include <signal.h>
#include <sys/types.h>

namespace hostprep::actions {

// The signals that stop a run. Each one is passed on to the tool that runs at that moment, and
// the run ends once that tool has ended.
inline constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Installs the handlers of the stop signals. They only note the first signal and pass each one on
// to the running tool; they do not restart interrupted calls, so a wait in progress sees them.
void catchStopSignals();

// The first stop signal that arrived, or 0.
int stopSignal();

// "SIGTERM" for SIGTERM: the name under which a stop signal is reported.
std::string signalName(int signal);

// While it lives, the stop signals are held back: a signal that arrives meanwhile is handled when
// it ends. Used where the running tool's pid changes, so that no signal can miss the tool.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

    // The signal mask from before, without the stop signals: the mask to wait under.
    const sigset_t& maskToWaitUnder() const { return waitMask_; }

private:
    sigset_t previous_;
    sigset_t waitMask_;
};

// Names the tool that a stop signal is passed on to; 0 for none. Call with the stop signals held.
void setRunningTool(pid_t pid);

// Sleeps for `delay`. Returns false as soon as a stop signal arrives (at once when one already
// has), true when the whole delay passed.
bool sleepUnlessStopped(std::chrono::seconds delay);

}  // namespace hostprep::actions
