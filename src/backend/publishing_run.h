// The publishing run: a detached driver posts one task per article row to PublishPool, waits until
// the pool is idle, stops it, counts the accepted rows and writes the report line.
//
// One run at a time: a start while a run is under way starts nothing. A run can be asked to stop:
// no new article is sent, those under way finish, and the run reports as a run ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/front_end.h"
#include "backend/image_uploads.h"
#include "backend/outcome.h"
#include "backend/program_state.h"

namespace qv {

// What a front end may add to a run; the window's runs use none of it.
struct RunPolicy {
  // At least this long between the starts of two sends, whatever the number of workers.
  std::chrono::milliseconds interval{0};
  // A send that got no answer (refused, dropped, timed out) or an HTTP 5xx is sent again up to
  // this many times, after a growing pause, and only when the backend's title search shows the
  // article was not stored (a time-out or a 500 can come after the save); when the search finds
  // it, the row counts as accepted.
  int retries = 0;
  // Log-ins to spread the rows over (row i goes to session i mod K). Empty: the bound state's.
  std::vector<ProgramState*> sessions;
  // A session whose log-in expired: log it in again (true when that worked); the row is then
  // sent once more. Unset: no new log-in.
  std::function<bool(ProgramState& session)> relogin;
  // Before a row is sent: false passes it over (no send, no mark, no outcome).
  std::function<bool(int row, ProgramState& session)> beforeSend;
  // After a row got its mark and outcome (not called for rows passed over or never sent).
  std::function<void(int row, const Outcome& outcome)> afterSend;
  // Row count to send; nothing: the article count setting, bounded by the list's rows.
  std::optional<int> rowLimit;
};

// The window and state that publishing tasks work on. Program-wide, like PublishPool itself:
// set once at start-up (tests set their own) before any run starts.
void BindPublishing(FrontEnd* frontEnd, ProgramState* state);

// Handler of the start button: starts a detached RunDriver and returns at once. False, starting
// nothing, while a run is under way.
bool StartPublishing(RunPolicy policy = {});
// Asks the run under way to stop: no new article is sent. Nothing when no run is under way.
void StopPublishing();
// Whether a run is under way (from its start until its report is written).
bool PublishingUnderWay();
// Runs a whole run on the calling thread (a front end that waits for it); false when another run
// is under way.
bool RunPublishing(RunPolicy policy = {});
// RunPublishing with nothing added, as the window's run makes it.
void RunDriver();

// The task routine posted to PublishPool: publishes the article of one row.
void PublishTask(int32_t rowIndex, int32_t secondValue);

// One send of one row's article on `session`, as a task makes it: reads the file and its header,
// uploads its local images (through `uploads`, the run's, when given), builds the form in the
// session's charset, posts it and reads the answer. Marks nothing.
struct SendResult {
  bool accepted = false;
  Outcome outcome;
};
SendResult SendArticle(FrontEnd& frontEnd, ProgramState& session, int row,
                       ImageUploads* uploads = nullptr);

// The backend's title search: whether an article with this title is stored. Nothing when the
// search itself got no usable answer (then nobody knows).
std::optional<bool> TitleStored(FrontEnd& frontEnd, ProgramState& session,
                                const std::string& titleUtf8);

}  // namespace qv
