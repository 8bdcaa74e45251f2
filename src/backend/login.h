// The login: logs into the backend with its own log-in form (asking the front end for a captcha
// code when the site wants one) and reads its categories into the category choice. Runs on any
// thread but the window's event loop; the window runs it on a thread of its own.
#pragma once

#include <functional>

#include "backend/front_end.h"
#include "backend/program_state.h"

namespace qv {

// The option elements of the add-article page that name article categories.
inline constexpr char kCategoryPattern[] =
    "<option value='(\\d+)' class='option(\\d+)'>(.*?)</option>";

// Logs in with the front end's settings into `state` (SiteCookies and the site's charset) and
// inserts the categories; writes the two log lines. True when the log-in succeeded.
bool Login(FrontEnd& frontEnd, ProgramState& state);

// The log-in alone, for a session of a run: nothing logged, no categories read, but the same two
// backend pages opened (a session that never opened the add-article form may be refused a save).
bool LoginSession(FrontEnd& frontEnd, ProgramState& state);

// Runs Login on a detached thread of its own, so a window keeps answering while the site does
// not. False, starting nothing, while a log-in started this way is under way. `done`, when set,
// gets Login's result on that thread before the log-in counts as ended.
bool StartLogin(FrontEnd& frontEnd, ProgramState& state,
                std::function<void(bool loggedIn)> done = {});
bool LoginUnderWay();

}  // namespace qv
