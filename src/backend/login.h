// The login: logs into the backend with its own log-in form and reads its categories into the
// category box. Runs on the window's thread.
#pragma once

#include "backend/program_state.h"
#include "backend/window_port.h"

namespace qv {

// The option elements of the add-article page that name article categories.
inline constexpr char kCategoryPattern[] =
    "<option value='(\\d+)' class='option(\\d+)'>(.*?)</option>";

void Login(WindowPort& window, ProgramState& state);

}  // namespace qv
