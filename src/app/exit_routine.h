// The end of the program-wide state.
#pragma once

#include <memory>

#include "backend/program_state.h"

namespace qv {

// The exit routine: releases SiteCookies and destroys PublishPool, whose destruction drops queued
// tasks without waiting (Stop mode 2). Gives true when that is all there was to it.
//
// While a publishing run is under way (PublishPool not Stopped) its driver and its workers still
// use the state, the window and the article list, and nothing joins them. Then the pool is stopped
// the same way but the state is left alive, and the result is false: the caller must end the
// process at once without tearing down what those threads use, as the process end does for them.
bool ReleaseProgramState(std::unique_ptr<ProgramState>& state);

}  // namespace qv
