#pragma once

#include <cerrno>

namespace hostprep {

// Calls `call`, a system call that returns -1 with errno set on failure, again for as long as it
// fails with EINTR: a signal that interrupts a call is no failure of it, and a stop signal is
// handled by the run, not by the call that it happened to interrupt.
template <typename Call>
auto retryInterrupted(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace hostprep
