// What makes a published article visible: the after-save tasks the site's own save answer asks
// for (its task_do.php iframe, as a browser loads it), and after a run the category list pages and
// the static home page, made with the backend's own page makers.
//
// A browser runs a save's whole task chain after every article. Of those tasks, re-making the
// neighbouring article pages (makeprenext) concerns that article; re-making the home page
// (makeindex) and the category and its parents (makeparenttype) give the same result when done
// once after the last save, so they are gathered and done once per run.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/front_end.h"
#include "backend/program_state.h"
#include "backend/site_pages.h"
#include "backend/site_urls.h"

namespace qv {

struct SiteUpdateFailure {
  std::string what;  // UTF-8: which task or page
  std::string text;  // UTF-8, plain Chinese: why
};

enum class HomePageResult { kUntouched, kMade, kDynamic, kFailed };

// What the updates of one run did.
struct SiteUpdateReport {
  int taskChains = 0;    // after-save chains started
  int taskRequests = 0;  // requests they made
  std::vector<SiteUpdateFailure> taskFailures;

  bool pagesAsked = false;    // the run accepted an article and the page making was on
  bool pagesStopped = false;  // the stop question ended it
  std::vector<long long> categoriesMade;
  HomePageResult home = HomePageResult::kUntouched;
  int pageRequests = 0;
  double pageSeconds = 0;
  std::vector<SiteUpdateFailure> pageFailures;
};

// Progress of the page making after a run: steps done of steps known.
struct PageProgress {
  int done = 0;
  int total = 0;
  std::string what;  // UTF-8
};

// Bounds on what one chain may take: a loop or an endless chain ends there and is reported.
inline constexpr int kMaxTaskHops = 16;
inline constexpr int kMaxListHops = 200;
inline constexpr int kMaxListSeconds = 900;  // one category's list pages
inline constexpr int kPageRequestTimeoutSeconds = 120;

class SiteUpdates {
 public:
  // `stopping` is asked between two requests; true ends the work under way.
  SiteUpdates(FrontEnd& frontEnd, std::function<bool()> stopping);

  // After an accepted save into `typeId` on `session`: runs the per-article part of the answer's
  // task chain (`taskUrl`, empty when the answer held none) at once, keeps the rest for AfterRun.
  // Safe from several threads at once.
  void AfterSave(ProgramState& session, long long typeId, const std::string& taskUrl);

  // After the last save: the gathered tasks once, then, when `makePages`, the list pages of every
  // category that received an article and of their parents, and the home page when it is static.
  // Writes the run log's lines. Does nothing when no save was accepted.
  void AfterRun(bool makePages, const std::function<void(const PageProgress&)>& progress = {});

  SiteUpdateReport Report() const;

 private:
  struct Chain;
  bool FollowChain(ProgramState& session, const std::string& first, const Chain& rule,
                   std::string& failure, int& requests);
  struct PageRun;
  void MakePages(ProgramState& session, bool makeIndexTask,
                 const std::function<void(const PageProgress&)>& progress);
  std::vector<long long> CategoriesToMake(ProgramState& session, PageRun& run);
  void MakeLists(ProgramState& session, const std::vector<long long>& categories, PageRun& run);
  void MakeHomePage(ProgramState& session, PageRun& run);
  void MakeIndexByTask(ProgramState& session, PageRun& run);
  void LogPages(const PageRun& run);
  void Log(const std::string& utf8);

  FrontEnd& frontEnd_;
  std::function<bool()> stopping_;

  mutable std::mutex mutex_;
  ProgramState* session_ = nullptr;  // the first session that got an article accepted
  std::set<long long> categories_;   // in order of id
  long long lastAid_ = 0;
  long long indexTypeId_ = 0;
  bool indexWanted_ = false;
  std::set<long long> parentTypeWanted_;
  std::vector<std::pair<long long, long long>> parentTypeAid_;  // typeid, aid
  SiteUpdateReport report_;
};

}  // namespace qv
