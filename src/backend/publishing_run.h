// The publishing run: a detached driver posts one task per article row to PublishPool, waits until
// the pool is idle, stops it, counts the accepted rows and writes the report line.
//
// One run at a time: a start while a run is under way starts nothing. A run can be asked to stop:
// no new article is sent, those under way finish, and the run reports as a run ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/article_edit.h"
#include "backend/front_end.h"
#include "backend/image_uploads.h"
#include "backend/outcome.h"
#include "backend/program_state.h"
#include "backend/site_updates.h"

namespace qv {

// A row whose article is already on the site: the run edits that article in place instead of
// adding a new one.
struct ArticleUpdate {
  long long aid = 0;
  // The body as the site accepted it last (lower-case hex SHA-256); empty: unknown, and the body on
  // the site is then not checked for edits made there.
  std::string sentBodySha256;
  // Overwrite even an article someone edited on the site since.
  bool force = false;
  // The publication time the article has on the site, to keep it: the text the add sent
  // ("yyyy-MM-dd HH:mm:ss", which the site reads in its own zone, as Outcome::pubdate holds it) or
  // a unix time as digits. Empty: unknown; the edit form's own time (when it was opened) is sent
  // unless the file's header names one, and the outcome says the date moved.
  std::string pubdate = {};
};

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
  // Called once on the run's own thread before any row is sent, so a front end whose thread must
  // not wait can make its log-ins there; the run can already be stopped (`stopping` turns true).
  // What it gives replaces `sessions` unless it is empty.
  std::function<std::vector<ProgramState*>(const std::atomic<bool>& stopping)> openSessions;
  // A session whose log-in expired: log it in again (true when that worked); the row is then
  // sent once more. Unset: no new log-in.
  std::function<bool(ProgramState& session)> relogin;
  // Before a row is sent: false passes it over (no send, no mark, and the outcome it had stays).
  std::function<bool(int row, ProgramState& session)> beforeSend;
  // After a row got its mark and outcome (not called for rows passed over or never sent).
  std::function<void(int row, const Outcome& outcome)> afterSend;
  // Before a row is sent again after a send without a telling answer (just before the send):
  // false sends nothing more for it. Unset: no check.
  std::function<bool(int row)> beforeResend;
  // Rows that edit an article already on the site; nothing (or unset): the row adds a new one.
  std::function<std::optional<ArticleUpdate>(int row)> updateOf;
  // The save's time-out in seconds as WebRequestObject takes it (0: its own default of 15).
  int saveTimeoutSeconds = 0;
  // Row count to send; nothing: the article count setting, bounded by the list's rows.
  std::optional<int> rowLimit;
  // Read an article file that is a link leading out of its folder; otherwise such a row is
  // marked kOutsideFolder and nothing of it is read or sent.
  bool followLinks = false;
  // Asked once after the run: whether to make the category and home pages. Unset: yes.
  std::function<bool()> makePages;
  // Told as the page making after the run goes on, and what the site's updates did in the end.
  std::function<void(const PageProgress&)> pageProgress;
  std::function<void(const SiteUpdateReport&)> afterUpdates;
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

// How many rows a run started now would send: the article count setting (or `rowLimit`),
// bounded by the list's rows.
int RowsOfNextRun(FrontEnd& frontEnd, std::optional<int> rowLimit = std::nullopt);
// The rows among those that marked "√" already, in order.
std::vector<int> PublishedRowsOfNextRun(FrontEnd& frontEnd);

// The task routine posted to PublishPool: publishes the article of one row.
void PublishTask(int32_t rowIndex, int32_t secondValue);

// One send of one row's article on `session`, as a task makes it: reads the file once (its
// SHA-256 and size come back in the outcome), prepares the article, uploads its local images
// (through `uploads`, the run's, when given), builds the form in the charset of the session's
// log-in, posts it to the site of that log-in and reads the answer. Marks nothing. A file that is a
// link out of its folder is read only when `followLinks`.
struct SendResult {
  bool accepted = false;
  Outcome outcome;
  long long typeId = 0;
  std::string afterSaveTasks;  // the accepted answer's task iframe URL, relative; empty: none
  long long previousTypeId = 0;  // an update: the category the article was in before
};
struct SendOptions {
  ImageUploads* uploads = nullptr;
  int timeoutSeconds = 0;
  bool followLinks = false;
  // The site the run was started for: the address's then, with nothing a log-in learns. A session
  // that never logged in sends there (and the site answers as to anyone); one logged in to
  // another site since sends nothing (kNotLoggedIn). Null: whatever site the session is logged
  // in to, and nothing without a log-in.
  std::shared_ptr<const SiteOfSession> runSite;
  // The address named no usable site when the run started: nothing is sent (kBadAddress).
  bool addressUnusable = false;
};
SendResult SendArticle(FrontEnd& frontEnd, ProgramState& session, int row,
                       const SendOptions& options = {});

// The same for an article already on the site: opens its edit form, checks that the article is
// still there and that nobody changed its body on the site since (unless `update.force`), and posts
// the form back with what the file says in place. Nothing is sent (no image either) when a check
// fails.
SendResult EditArticle(FrontEnd& frontEnd, ProgramState& session, int row,
                       const ArticleUpdate& update, const SendOptions& options = {});

// What an update finds before it saves: article `aid`'s edit form (`edit.kind` kNone when it is
// usable) and whether someone changed its body on the site since Quillvane sent it. The body
// counts as changed when it is neither `sentBodySha256` (as BodySha256 gives it) nor, when given,
// `ownBody`'s (the file's text already there: a save whose answer was lost). An empty
// `sentBodySha256` checks nothing. Sends nothing. Asks the site of the session's log-in
// (kNotLoggedIn before one); `frontEnd` is not read.
struct SiteArticleCheck {
  EditFormRead edit;
  bool editedOnSite = false;
};
SiteArticleCheck CheckArticleOnSite(FrontEnd& frontEnd, ProgramState& session, long long aid,
                                    std::string_view sentBodySha256,
                                    const std::string* ownBody = nullptr, int timeoutSeconds = 0);

// The backend's title search on the site of the session's log-in: whether an article with this
// title is stored. Nothing when the search itself got no usable answer (then nobody knows), also
// before a log-in.
std::optional<bool> TitleStored(FrontEnd& frontEnd, ProgramState& session,
                                const std::string& titleUtf8);

// The backend's title search with the id of the article found (which its row's edit link shows),
// for articles published before their ids were kept. `answered` false: the search itself got no
// usable answer; `aid` 0: found, but the page did not show its id.
struct TitleSearch {
  bool answered = false;
  bool found = false;
  long long aid = 0;
};
TitleSearch FindArticleByTitle(FrontEnd& frontEnd, ProgramState& session,
                               const std::string& titleUtf8);

}  // namespace qv
