#pragma once

namespace hostprep::driver {

// Puts right what a launcher may leave hostprep with, before anything else runs: opens the null
// device on any of the descriptors 0, 1 and 2 that is closed (so that no file we open takes the
// place of a standard stream); sets SIGCHLD back to the default (ignored, it would make every
// wait for a tool fail); ignores SIGPIPE (a closed log reader must not kill a run halfway: each
// tool still starts with the default); and catches the stop signals.
void prepareProcessState();

}  // namespace hostprep::driver
