// The publishing run: a detached driver posts one task per article row to PublishPool, waits until
// the pool is idle, stops it, counts the accepted rows and writes the report line.
#pragma once

#include <cstdint>

#include "backend/program_state.h"
#include "backend/window_port.h"

namespace qv {

// The window and state that publishing tasks work on. Program-wide, like PublishPool itself:
// set once at start-up (tests set their own) before any run starts.
void BindPublishing(WindowPort* window, ProgramState* state);

// Handler of the start button: starts a detached RunDriver and returns at once.
void StartPublishing();

void RunDriver();

// Whether a run driver is still under way (it uses the bound window and state until it returns).
bool PublishingUnderWay();

// The task routine posted to PublishPool: publishes the article of one row.
void PublishTask(int32_t rowIndex, int32_t secondValue);

}  // namespace qv
