// The publish command's run, shared by its three files: publish_plan.cpp (the folder against the
// ledger, and the look-ups of uncertain files), publish_run.cpp (the log-ins and the sends, with
// the ledger written around every send) and publish_summary.cpp (the lines, the summary and the
// report).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/outcome.h"
#include "backend/program_state.h"
#include "backend/published.h"
#include "backend/publishing_run.h"
#include "cli/cli_front_end.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "ledger/ledger.h"

namespace qv::cli {

using PublishClock = std::chrono::steady_clock;

// What this run did with one article file.
enum class FileStatus {
  kSkipped,   // the ledger says the site accepted it before
  kChanged,   // changed since the site accepted it, and left alone (--no-update-changed)
  kDeferred,  // beyond --count: left for a later run
  kLookUp,    // its last send may have stored it: looked up on the site first
  kSend,      // to be sent
  kFound,     // looked up and found on the site: counts as accepted, not sent
  kUnknown,   // looked up, but the site's search gave no answer: not sent
  kSent,      // sent (accepted or not)
  kNotSent,   // to be sent, but the run stopped first
};

struct FileItem {
  std::string cellPath;  // the article list's column 2
  std::string title;     // UTF-8, as the import made it
  LedgerFile file;
  FileStatus status = FileStatus::kSend;
  bool inFlight = false;  // the ledger's last line for it says "sending"
  // Changed since the site accepted it: the article it updates; nothing: a new article.
  std::optional<ArticleUpdate> update;
  std::string knownUrl;  // the article's page as the ledger knows it
  bool accepted = false;
  Outcome outcome;
};

class SendingMarks;
class ProgressLine;

class Publisher {
 public:
  Publisher(const PublishOptions& options, Console& console, PublishSummary* summary)
      : options_(options), console_(console), summary_(summary) {}
  int Run();

 private:
  // What the files of the run came to, for the summary and the report.
  struct Totals {
    int files = 0, sent = 0, accepted = 0, notAccepted = 0, found = 0, unknown = 0, skipped = 0,
        deferred = 0, notSent = 0, updated = 0, changed = 0;
    std::map<std::string, int> byKind;
    std::vector<std::pair<std::string, int>> byText;  // most frequent first
    nlohmann::ordered_json articles = nlohmann::ordered_json::array();
  };

  // publish_plan.cpp
  int Prepare();  // everything before the log-in; kExitOk to go on
  int OpenLedger(const std::filesystem::path& folder);
  void PlanFiles(const std::filesystem::path& folder);
  // What the ledger says the run does with the file; counts the sends --count allows.
  void Plan(FileItem& item, int& toSend);
  void LookUpUncertain();  // files whose last send may have stored them
  // Waits until the requests of an earlier run that ended during its sends can no longer be
  // waiting at the site; false when the run was stopped meanwhile.
  bool WaitForEarlierSends();
  // The longest a send of this run may go on after its "sending" line was written.
  int SendWaitSeconds() const;
  LedgerRecord Record(LedgerEvent event, const FileItem& item) const;

  // publish_run.cpp
  int LogIn();  // the log-ins and the category; kExitOk to go on
  int ChooseCategory();
  void LogInMoreSessions();
  void SendAll();
  std::vector<size_t> ListRowsToSend();
  void AddLedgerSteps(RunPolicy& policy, const std::vector<size_t>& rowItem, SendingMarks& marks,
                      std::atomic<bool>* started);
  void AddReportSteps(RunPolicy& policy, const std::vector<size_t>& rowItem,
                      ProgressLine& progress);
  void EndPass(const std::vector<size_t>& rowItem, SendingMarks& marks,
               const std::atomic<bool>* started);
  // The ledger could not be written: the run stops (said once).
  void StopOnLedgerFailure();

  // publish_summary.cpp
  // One line on stdout; `outcomeText` when already made.
  void ArticleLine(const FileItem& item, const std::string& outcomeText = {});
  int Finish();
  Totals Count();
  void SummaryLines(const Totals& totals, const std::string& message);
  nlohmann::ordered_json CountsJson(const Totals& totals) const;
  // The whole run as the --report file holds it.
  struct Ending {
    std::string message;  // the run's report line
    int status = 0;
    std::string loginFailure;
    nlohmann::ordered_json counts;
    nlohmann::ordered_json updates;
  };
  nlohmann::ordered_json ReportJson(Totals& totals, const Ending& ending) const;
  // What the site's updates did: for --json and --report, and as lines for a person.
  nlohmann::ordered_json UpdatesJson() const;
  std::vector<std::string> UpdateLines() const;

  bool Stopping() const { return InterruptWatch::Stopping(); }

  const PublishOptions& options_;
  Console& console_;
  PublishSummary* summary_;
  std::string baseUrl_;
  LedgerSite site_;
  std::unique_ptr<Ledger> ledger_;
  std::vector<FileItem> items_;
  std::unique_ptr<CliFrontEnd> frontEnd_;
  std::vector<std::unique_ptr<ProgramState>> sessions_;
  std::string categoryName_;
  long long categoryId_ = 0;
  int plannedSends_ = 0;   // files the first pass sends
  std::mutex itemsMutex_;  // guards items_' status, outcome and accepted during the run
  std::atomic<bool> ledgerFailed_{false};
  std::atomic<int> relogins_{0};
  bool loggedIn_ = false;
  int exitOverride_ = -1;
  std::string started_;
  PublishClock::time_point startClock_;
  double runSeconds_ = 0;     // the publishing run alone, without the import and the log-ins
  double runCpuSeconds_ = 0;  // the processor time the process spent during it
  std::optional<SiteUpdateReport> updates_;  // what the site's updates did, once the run ended
};

}  // namespace qv::cli
