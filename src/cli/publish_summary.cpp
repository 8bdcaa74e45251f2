// What the publish command says: a line per article as it ends, then the summary, the site's
// updates and the --report file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "backend/article_table.h"
#include "backend/ui_texts.h"
#include "cli/exit_codes.h"
#include "cli/publisher.h"
#include "cli/system_calls.h"
#include "import/import.h"
#include "text/codepage.h"
#include "text/path_text.h"
#include "version.h"

namespace qv::cli {
namespace {

using json = nlohmann::ordered_json;

// Shared by the line of a single article and the row of the summary, so both say the same about a
// changed file.
constexpr const char* kChangedKeptText = "文件改过，没有更新";

// Folds nine states into seven words: a file still waiting for its look-up reads as "unknown", and
// one still waiting to be sent as "not_sent". Count groups the states the same way, so the
// statuses in the articles list add up to the counts; change both together.
const char* StatusName(FileStatus status) {
  switch (status) {
    case FileStatus::kSkipped:
      return "skipped";
    case FileStatus::kChanged:
      return "changed";
    case FileStatus::kDeferred:
      return "deferred";
    case FileStatus::kLookUp:
    case FileStatus::kUnknown:
      return "unknown";
    case FileStatus::kSend:
    case FileStatus::kNotSent:
      return "not_sent";
    case FileStatus::kFound:
      return "found";
    case FileStatus::kSent:
      return "sent";
  }
  // The switch has no default, so a compiler with switch warnings on can point out an enumerator
  // added later. This line only serves values outside the enumeration.
  return "";
}

// The article's images on the site, for --json and --report.
json ImagesJson(const std::vector<UploadedImage>& images) {
  // Starts as an array because a default json value is null: an empty list must come out as [].
  json list = json::array();
  for (const UploadedImage& image : images) {
    list.push_back({{"file", DisplayUtf8(image.file)},
                    {"url", DisplayUtf8(image.url)},
                    {"thumbnail", image.thumbnail}});
  }
  return list;
}

// Keeps the value on one line, so every object printed to stdout is a line of its own. With the
// default error handler, dump throws on invalid UTF-8; here a bad byte becomes a replacement
// character and the line still goes out.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One file as the report's "articles" list gives it.
json ArticleJson(const FileItem& item) {
  // The json type here is ordered_json, so the keys appear in the order they are added. The
  // optional keys below are left out rather than written as null or false.
  json entry = {{"file", DisplayUtf8(item.file.name)},
                {"title", item.title},
                {"status", StatusName(item.status)},
                {"accepted", item.accepted}};
  if (item.accepted && item.outcome.updated) entry["updated"] = true;
  // A negative size leaves out both the size and the hash. An empty file has size 0 and still gets
  // them.
  if (item.file.size >= 0) {
    entry["size"] = item.file.size;
    entry["sha256"] = item.file.sha256;
  }
  // Only a sent or found file has an outcome of this run to describe. For the other statuses the
  // outcome's kind and text would say something that did not happen.
  if (item.status == FileStatus::kSent || item.status == FileStatus::kFound) {
    entry["outcome"] = OutcomeKindName(item.outcome.kind);
    if (item.outcome.httpStatus != 0) entry["http_status"] = item.outcome.httpStatus;
    entry["text"] = OutcomeText(item.outcome);
    if (!item.accepted) entry["step"] = OutcomeStep(item.outcome.kind);
    if (!item.outcome.images.empty()) entry["images"] = ImagesJson(item.outcome.images);
  }
  // Skipped files keep the article the ledger names.
  if (item.outcome.aid > 0) entry["aid"] = item.outcome.aid;
  if (!item.outcome.url.empty()) entry["url"] = item.outcome.url;
  return entry;
}

}  // namespace

// Chooses the wording by status first, then prints it as one JSON object or as a row separated by
// tabs. For found, unknown and changed files the status decides the text, and `outcomeText` is not
// looked at.
void Publisher::ArticleLine(const FileItem& item, const std::string& outcomeText) {
  std::string text;
  if (item.status == FileStatus::kFound) {
    text = OutcomeText(item.outcome) + "（上次发送没有确切结果，网站上已有此文章，未重发）";
  } else if (item.status == FileStatus::kUnknown) {
    text = "无法确认上次的发送是否已发布（网站的标题搜索没有应答），未重发";
  } else if (item.status == FileStatus::kChanged) {
    text = kChangedKeptText;
  } else {
    // An empty `outcomeText` is the parameter's default and means that the caller has not made the
    // text yet.
    text = outcomeText.empty() ? OutcomeText(item.outcome) : outcomeText;
  }
  if (options_.site.json) {
    json line = {{"type", "article"},
                 {"file", DisplayUtf8(item.file.name)},
                 {"title", item.title},
                 {"status", StatusName(item.status)},
                 {"accepted", item.accepted},
                 {"outcome", OutcomeKindName(item.outcome.kind)},
                 {"text", text}};
    if (item.outcome.httpStatus != 0) line["http_status"] = item.outcome.httpStatus;
    // A step is named only for a file that was not accepted and has an outcome; kNone stands for
    // no outcome, so it gets no step.
    if (!item.accepted && item.outcome.kind != OutcomeKind::kNone) {
      line["step"] = OutcomeStep(item.outcome.kind);
    }
    if (item.accepted && item.outcome.updated) line["updated"] = true;
    if (item.outcome.aid > 0) line["aid"] = item.outcome.aid;
    if (!item.outcome.url.empty()) line["url"] = item.outcome.url;
    if (!item.outcome.images.empty()) line["images"] = ImagesJson(item.outcome.images);
    console_.Out(Dump(line));
  } else {
    // The article's page comes fourth, so that scripts reading three fields keep working. A changed
    // file left alone is no failure: the site still has the article it accepted.
    const bool good = item.accepted || item.status == FileStatus::kChanged;
    std::string row =
        std::string(good ? kSuccessMark : kFailureMark) + "\t" + item.title + "\t" + text;
    if (!item.outcome.url.empty()) row += "\t" + item.outcome.url;
    console_.Out(row);
  }
}

// Goes through the files once, under the lock that guards their status and outcome, and returns
// copies, so the rest of Finish needs no lock. std::mutex cannot be locked twice by one thread:
// nothing called from this loop may take itemsMutex_ itself.
Publisher::Totals Publisher::Count() {
  Totals totals;
  std::lock_guard lock(itemsMutex_);
  for (const FileItem& item : items_) {
    ++totals.files;
    // Each file lands in exactly one of these counters, so together they add up to totals.files.
    switch (item.status) {
      case FileStatus::kSkipped:
        ++totals.skipped;
        break;
      case FileStatus::kChanged:
        ++totals.changed;
        break;
      case FileStatus::kDeferred:
        ++totals.deferred;
        break;
      case FileStatus::kFound:
        ++totals.found;
        break;
      case FileStatus::kLookUp:
      case FileStatus::kUnknown:
        ++totals.unknown;
        break;
      case FileStatus::kSend:
      case FileStatus::kNotSent:
        ++totals.notSent;
        break;
      case FileStatus::kSent:
        ++totals.sent;
        break;
    }
    // Sent and found files are counted a second time by result. With 5 sent, 4 of them accepted,
    // and 1 found and accepted, this gives accepted 5 and notAccepted 1, which together equal sent
    // plus found.
    if (item.status == FileStatus::kSent || item.status == FileStatus::kFound) {
      (item.accepted ? totals.accepted : totals.notAccepted) += 1;
      if (item.accepted && item.outcome.updated) ++totals.updated;
      ++totals.byKind[OutcomeKindName(item.outcome.kind)];
      const std::string text = OutcomeText(item.outcome);
      // Searches a list instead of using a map, so the texts stay in the order in which they first
      // came up; the sort below relies on that for ties.
      auto it = std::find_if(totals.byText.begin(), totals.byText.end(),
                             [&](const auto& entry) { return entry.first == text; });
      if (it == totals.byText.end()) {
        totals.byText.emplace_back(text, 1);
      } else {
        ++it->second;
      }
    }
    totals.articles.push_back(ArticleJson(item));
  }
  // Puts the most frequent text first. The sort is stable: counts of 1, 3 and 1 become 3, 1, 1,
  // with the two single ones still in the order of the files.
  std::stable_sort(totals.byText.begin(), totals.byText.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return totals;
}

// These keys are what scripts read from the summary line and the report alike. Files left alone go
// out as "changed_not_updated", to keep them apart from "updated", which counts articles the site
// did change.
json Publisher::CountsJson(const Totals& totals) const {
  return {{"files", totals.files},
          {"sent", totals.sent},
          {"accepted", totals.accepted},
          {"not_accepted", totals.notAccepted},
          {"found", totals.found},
          {"unknown", totals.unknown},
          {"skipped", totals.skipped},
          {"deferred", totals.deferred},
          {"not_sent", totals.notSent},
          {"updated", totals.updated},
          {"changed_not_updated", totals.changed},
          {"relogins", relogins_.load()}};
}

// The rows from byText cover the sent and found files; the rows after them cover the statuses that
// never enter byText, so no file is listed twice. A status with a count of zero gets no row.
void Publisher::SummaryLines(const Totals& totals, const std::string& message) {
  console_.Out(message);
  for (const auto& [text, n] : totals.byText)
    console_.Out("  " + std::to_string(n) + " 篇\t" + text);
  if (totals.changed > 0) {
    console_.Out("  " + std::to_string(totals.changed) + " 篇\t" + kChangedKeptText +
                 "（--no-update-changed）");
  }
  if (totals.skipped > 0) {
    console_.Out("  " + std::to_string(totals.skipped) +
                 " 篇\t跳过：台账记录已发布过（--resend 可重发）");
  }
  if (totals.unknown > 0) {
    console_.Out("  " + std::to_string(totals.unknown) +
                 " 篇\t未发送：无法确认上次的发送是否已发布");
  }
  if (totals.notSent > 0) {
    console_.Out("  " + std::to_string(totals.notSent) + " 篇\t未发送：发布已停止");
  }
  if (totals.deferred > 0) {
    console_.Out("  " + std::to_string(totals.deferred) + " 篇\t留待下次：超出 --count");
  }
}

// Closes the run in a fixed order: count, settle the exit status, print the summary, print the
// updates, write the report. The report comes last because it repeats the message, counts, status
// and updates gathered in `ending` on the way.
int Publisher::Finish() {
  Totals totals = Count();
  Ending ending;
  // Why the log-in failed, as the site or the connection said it.
  ending.loginFailure =
      exitOverride_ == kExitLoginFailed && frontEnd_ ? frontEnd_->LoginFailure() : std::string();
  // Filled by position, so the order here must match the order of the fields in PublishSummary.
  // The pointer is null when the caller wants no summary back.
  if (summary_ != nullptr) {
    *summary_ = {totals.accepted, totals.notAccepted, totals.unknown,     totals.notSent,
                 totals.skipped,  totals.deferred,    ending.loginFailure};
  }
  ending.status = kExitOk;
  // Skipped, deferred and changed files do not count against the run; they were left out on
  // purpose. A ledger that could not be written does, even if every article was accepted.
  if (totals.notAccepted > 0 || totals.unknown > 0 || totals.notSent > 0 || ledgerFailed_) {
    ending.status = kExitNotAccepted;
  }
  // The later rule wins: an override of 0 or more replaces the status worked out from the counts
  // (-1 means none), and an interruption replaces both.
  if (exitOverride_ >= 0) ending.status = exitOverride_;
  if (Stopping()) ending.status = InterruptWatch::ExitStatus();

  // RunReport's text is in the ANSI code page, while the JSON output needs UTF-8.
  ending.message = AnsiToUtf8(ui::RunReport(totals.accepted));
  ending.counts = CountsJson(totals);
  // With --json the summary is printed however the run ended, so a script can count on it. The
  // rows for a person are left out when an override is set.
  if (options_.site.json) {
    json summary = {{"type", "summary"},         {"message", ending.message},
                    {"counts", ending.counts},   {"by_outcome", totals.byKind},
                    {"interrupted", Stopping()}, {"exit_status", ending.status}};
    if (!ending.loginFailure.empty()) summary["reason"] = ending.loginFailure;
    console_.Out(Dump(summary));
  } else if (exitOverride_ < 0) {
    SummaryLines(totals, ending.message);
  }

  ending.updates = UpdatesJson();
  // The updates may be present and still have nothing to tell: a line is due only if pages were
  // asked for, or a task chain ran or failed. This test also keeps the null that UpdatesJson
  // returns without updates out of the block below.
  const bool updated = updates_ && (updates_->pagesAsked || updates_->taskChains > 0 ||
                                    !updates_->taskFailures.empty());
  if (updated && options_.site.json) {
    json line = ending.updates;
    // ordered_json appends new keys, so "type" stands last on this line, while the article and
    // summary lines have it first. Readers should go by key, not by position.
    line["type"] = "site_updates";
    console_.Out(Dump(line));
  } else if (updated && exitOverride_ < 0) {
    for (const std::string& text : UpdateLines()) console_.Out(text);
  }

  // Not tied to exitOverride_: a run that failed at the log-in or was stopped gets its report too.
  if (!options_.report.empty()) {
    const json report = ReportJson(totals, ending);
    std::string error;
    if (!WriteAtomically(PathFromUtf8(options_.report),
                         report.dump(2, ' ', false, json::error_handler_t::replace) + "\n",
                         error)) {
      console_.Err("无法写入报告文件 " + options_.report + "：" + error);
      // Only a run that was otherwise fine changes its status here; a status that already tells of
      // a failure or an interruption is kept.
      if (ending.status == kExitOk) ending.status = kExitNotAccepted;
    }
  }
  return ending.status;
}

// Moves the articles out of `totals`, which is why that parameter is not const. Call it once,
// after everything else that needs the list.
json Publisher::ReportJson(Totals& totals, const Ending& ending) const {
  // Taken from a steady clock, so setting the system's time during the run does not distort it. It
  // covers the time from startClock_ to this call, unlike run_seconds.
  const double seconds = std::chrono::duration<double>(PublishClock::now() - startClock_).count();
  // nlohmann::json turns a braced list into an object only if each element is a pair starting with
  // a string; otherwise it becomes an array. The nested groups such as "category" and "options"
  // depend on this, so a new entry must be a pair as well.
  json report = {{"program", "quillvane-cli"},
                 {"version", QV_VERSION},
                 {"site", site_.origin},
                 {"admin_dir", site_.adminDir},
                 {"account", options_.site.account},
                 {"category", {{"id", categoryId_}, {"name", categoryName_}}},
                 {"folder", options_.folder},
                 {"pattern", options_.pattern},
                 {"ledger", ledger_ ? PathUtf8(ledger_->path()) : std::string()},
                 {"options",
                  {{"threads", options_.threads},
                   {"sessions", static_cast<int>(sessions_.size())},
                   {"interval_ms", options_.intervalMs},
                   {"retries", options_.retries},
                   {"resend", options_.resend},
                   {"update_changed", options_.updateChanged},
                   {"force", options_.force}}},
                 {"started", started_},
                 {"finished", UtcTimestamp()},
                 {"seconds", seconds},
                 {"run_seconds", runSeconds_},
                 {"run_cpu_seconds", runCpuSeconds_},
                 {"logged_in", loggedIn_},
                 {"interrupted", Stopping()},
                 {"exit_status", ending.status},
                 {"message", ending.message},
                 {"counts", ending.counts},
                 {"by_outcome", totals.byKind},
                 {"site_updates", ending.updates},
                 {"articles", std::move(totals.articles)}};
  if (!ending.loginFailure.empty()) report["reason"] = ending.loginFailure;
  // Added afterwards because a braced list cannot leave a key out: without --count the report has
  // no "count" at all.
  if (options_.count) report["options"]["count"] = *options_.count;
  report["options"]["update_pages"] = options_.updatePages;
  report["options"]["follow_links"] = options_.followLinks;
  return report;
}

// Gives null when there is no update report, so "site_updates" in the report file is then null
// rather than an object full of zeros.
json Publisher::UpdatesJson() const {
  if (!updates_) return nullptr;
  const SiteUpdateReport& r = *updates_;
  const auto failures = [](const std::vector<SiteUpdateFailure>& list) {
    json out = json::array();
    for (const SiteUpdateFailure& f : list) out.push_back({{"what", f.what}, {"text", f.text}});
    return out;
  };
  // Indexed by the number of the HomePageResult value, so the words must stand in the order of
  // that enumeration, and a value added there needs a word here.
  static const char* const kHome[] = {"untouched", "made", "dynamic", "failed"};
  json pages = {{"asked", r.pagesAsked},
                {"stopped", r.pagesStopped},
                {"categories", r.categoriesMade},
                {"home", kHome[static_cast<int>(r.home)]},
                {"requests", r.pageRequests},
                {"seconds", r.pageSeconds},
                {"failures", failures(r.pageFailures)}};
  return {{"after_save",
           {{"chains", r.taskChains},
            {"requests", r.taskRequests},
            {"failures", failures(r.taskFailures)}}},
          {"pages", std::move(pages)}};
}

// Gives at most two lines: one for failed follow-up tasks and one for the pages. Only the first
// failure of each list is quoted; the complete lists are in UpdatesJson.
std::vector<std::string> Publisher::UpdateLines() const {
  std::vector<std::string> lines;
  if (!updates_) return lines;
  const SiteUpdateReport& r = *updates_;
  if (!r.taskFailures.empty()) {
    lines.push_back("发布后的更新任务有 " + std::to_string(r.taskFailures.size()) +
                    " 项没有完成：" + r.taskFailures.front().what + "：" +
                    r.taskFailures.front().text);
  }
  if (!r.pagesAsked) return lines;
  // A stop is looked at before the failures, so a stopped run with failed pages is reported as
  // stopped.
  if (r.pagesStopped) {
    lines.push_back("栏目页和首页的生成已停止");
  } else if (!r.pageFailures.empty()) {
    lines.push_back("栏目页和首页没有生成完：" + r.pageFailures.front().what + "：" +
                    r.pageFailures.front().text);
  } else {
    std::string line = "栏目页和首页已生成：栏目 ";
    // Joins the ids with commas, none before the first: 3 and 7 give "3,7".
    for (size_t i = 0; i < r.categoriesMade.size(); ++i) {
      line += (i ? "," : "") + std::to_string(r.categoriesMade[i]);
    }
    // Only these two results add words; with any other value the line says nothing about the home
    // page.
    if (r.home == HomePageResult::kMade) line += "，首页已更新";
    if (r.home == HomePageResult::kDynamic) line += "，首页为动态浏览，未改动";
    // In UTF-8 the fixed text takes 23 bytes, which leaves 40 for the two numbers beside the
    // terminator. snprintf cuts off what does not fit instead of writing past the buffer.
    char took[64];
    std::snprintf(took, sizeof took, "（%d 次请求，%.1f 秒）", r.pageRequests, r.pageSeconds);
    lines.push_back(line + took);
  }
  return lines;
}

}  // namespace qv::cli
