#pragma once

namespace hostprep::ctl {

// The exit statuses of hostprepctl.
// The command did what it was asked; plan: nothing is pending.
inline constexpr int kExitDone = 0;
// An error: a command line that does not parse or fit, a file that cannot be read or written, a
// finding of severity error (check), output that cannot be written.
inline constexpr int kExitFailed = 1;
// plan: a run would do work.
inline constexpr int kExitPending = 2;

}  // namespace hostprep::ctl
