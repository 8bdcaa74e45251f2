// The publish command's options and its --all; the run itself is the Publisher's
// (publish_plan.cpp, publish_run.cpp, publish_summary.cpp).
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "text/path_text.h"

namespace qv::cli {
namespace {

using json = nlohmann::ordered_json;

// A whole decimal integer within [low, high]; otherwise a message naming the option and the range.
bool ParseBounded(const std::string& text, const char* option, long long low, long long high,
                  long long& value, std::string& error) {
  // One leading sign is dropped before the digit check: "-5" leaves "5", while "+-5" leaves "-5"
  // and fails because the second sign is no digit.
  const bool negative = text.starts_with("-");
  const std::string_view digits = std::string_view(text).substr(negative || text.starts_with("+"));
  // std::stoll throws on text that is empty, not numeric or too large. These checks come first,
  // and twelve digits fit a long long easily, so it cannot throw here.
  bool ok = !digits.empty() && digits.size() <= 12 &&
            digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (ok) {
    value = std::stoll(std::string(digits));
    if (negative) value = -value;
    // The range is tested after the sign is put back: "-5" against 0 to 10 is parsed as -5 and
    // then refused with the same message as a non-number.
    ok = value >= low && value <= high;
  }
  if (!ok) {
    error = std::string(option) + " 必须是 " + std::to_string(low) + " 到 " + std::to_string(high) +
            " 之间的整数（收到“" + text + "”）";
  }
  return ok;
}

// One site's run of `publish --all`.
struct SiteRun {
  std::string name;
  // Stays false for a site whose turn came after an interrupt. Its status is then still kExitOk,
  // so read this before status.
  bool ran = false;
  int status = kExitOk;
  PublishSummary summary;
};

// What became of one site, for its summary line.
std::string SiteRunText(const SiteRun& r) {
  const PublishSummary& s = r.summary;
  // Must come before the status checks: a site that never ran still holds kExitOk and would read
  // as a run with 0 articles published.
  if (!r.ran) return "没有运行（已中断）";
  if (r.status == kExitLoginFailed) {
    // The reason went to stderr among the other sites' lines; the summary is read alone.
    return s.loginFailure.empty() ? std::string("登录失败，没有发送")
                                  : "登录失败（" + s.loginFailure + "），没有发送";
  }
  if (r.status == kExitUsage) return "选项或输入有误，没有发送";
  if (r.status == kExitBusy) return "台账正被另一次运行使用，没有发送";
  // The accepted count is shown even at zero, the others only when above it: 3 accepted and 2
  // skipped give "发布成功 3 篇，跳过 2 篇（已发布过）".
  std::string text = "发布成功 " + std::to_string(s.accepted) + " 篇";
  if (s.notAccepted > 0) text += "，未成功 " + std::to_string(s.notAccepted) + " 篇";
  if (s.unknown > 0) text += "，无法确认 " + std::to_string(s.unknown) + " 篇";
  if (s.notSent > 0) text += "，未发送 " + std::to_string(s.notSent) + " 篇";
  if (s.skipped > 0) text += "，跳过 " + std::to_string(s.skipped) + " 篇（已发布过）";
  if (s.deferred > 0) text += "，留待下次 " + std::to_string(s.deferred) + " 篇";
  // 128 + 15 is the shell's convention for a run ended by SIGTERM. The counts stay in front, since
  // part of the site may have been sent before the stop.
  if (r.status == kExitInterrupted || r.status == 128 + 15) text += "，已中断";
  return text;
}

void SiteRunLine(const SiteRun& r, bool asJson, Console& console) {
  const std::string text = SiteRunText(r);
  const PublishSummary& s = r.summary;
  if (asJson) {
    // exit_status is -1 for a site that did not run, so a reader cannot take its untouched kExitOk
    // for a success.
    json line = {{"type", "site"},
                 {"site", r.name},
                 {"ran", r.ran},
                 {"exit_status", r.ran ? r.status : -1},
                 {"accepted", s.accepted},
                 {"not_accepted", s.notAccepted},
                 {"unknown", s.unknown},
                 {"not_sent", s.notSent},
                 {"skipped", s.skipped},
                 {"deferred", s.deferred},
                 {"text", text}};
    if (!s.loginFailure.empty()) line["reason"] = s.loginFailure;
    // One line per site, with Chinese text left unescaped. The replace handler puts U+FFFD in
    // place of invalid UTF-8, on which dump would otherwise throw.
    console.Out(line.dump(-1, ' ', false, json::error_handler_t::replace));
  } else {
    console.Out("网站 " + r.name + "：" + text +
                (r.ran ? "（退出状态 " + std::to_string(r.status) + "）" : ""));
  }
}

}  // namespace

void PublishCommand::Declare(CLI::App& app) {
  // The app owns the subcommand; parser_ only points to it, so the app must outlive its use.
  CLI::App* command = parser_ = app.add_subcommand("publish", "把文件夹里的文章发布到一个栏目");
  command->set_help_flag("-h,--help", "显示帮助");
  AddSharedOptions(*command, options_.site, true);
  command->add_flag("--all", all_, "依次发布配置文件中每个写了 folder 的网站");
  command->add_option("--category", options_.category, "栏目编号或名称")->type_name("ID|NAME");
  command->add_option("--dir", options_.folder, "文章文件所在的文件夹")->type_name("DIR");
  command->add_option("--pattern", options_.pattern, "文件名匹配（默认 *.txt）")->type_name("GLOB");
  // The numeric options are bound to strings, so the parser takes whatever text is given and
  // TakeNumbers checks it with its own messages.
  command->add_option("--count", count_, "本次最多发送多少篇（默认全部）")->type_name("N");
  command
      ->add_option("--threads", threads_,
                   "同时发送的篇数 1.." + std::to_string(kMaxThreads) + "（默认 4）")
      ->type_name("W");
  command
      ->add_option("--sessions", sessions_,
                   "登录会话数 1.." + std::to_string(kMaxSessions) +
                       "（默认 min(threads, 4)；网站要验证码时为 1）")
      ->type_name("K");
  command->add_option("--keywords", options_.keywords, "关键词")->type_name("TEXT");
  command->add_option("--source", options_.source, "文章来源");
  command->add_option("--interval", interval_, "两次发送开始之间至少间隔的毫秒数（默认 0）")
      ->type_name("MS");
  command
      ->add_option("--retries", retries_,
                   "没有应答或服务器出错时重发的次数 0.." + std::to_string(kMaxRetries) +
                       "（默认 2；重发前先在网站上查标题）")
      ->type_name("R");
  command
      ->add_option("--timeout", timeout_,
                   "一次发送最多等待应答的秒数 1.." + std::to_string(kMaxTimeoutSeconds) +
                       "（默认 15；连接和无数据各按此计）")
      ->type_name("S");
  command
      ->add_option("--ledger", options_.ledger,
                   "台账文件（默认文件夹里的 .quillvane-ledger-<主机>_<端口>.jsonl）")
      ->type_name("FILE");
  command->add_flag("--resend", options_.resend, "台账里记录已发布的文章也再发一次");
  // The two --no-update flags land in members of their own; Run turns them into the positive
  // settings the Publisher reads.
  command->add_flag("--no-update-changed", noUpdateChanged_,
                    "发布后改过的文件不更新网站上的文章（默认更新，文章编号和地址不变）");
  command->add_flag("--force", options_.force,
                    "更新时覆盖网站上发布后被人改过的文章（默认不覆盖，标记 X）");
  command->add_flag("--follow-links", options_.followLinks,
                    "也发布指向文件夹之外的符号链接文章（默认不读取，标记 X）");
  command->add_flag("--no-update-pages", noUpdatePages_,
                    "发布后不生成栏目页和首页（文章的上一篇/下一篇照常更新）");
  command->add_option("--report", options_.report, "把整次发布写成一个 JSON 文件")
      ->type_name("FILE");
  // Arguments the parser does not know are kept on the subcommand and do not fail the parse.
  command->allow_extras();
}

// Checks stop at the first failure, so the user gets one message at a time. An empty --count or
// --sessions means not given and leaves the setting unset: the Publisher then sends without a
// limit, or picks the number of log-ins itself. The other numbers are always parsed, so their
// strings must hold a default.
int PublishCommand::TakeNumbers(Console& console) {
  std::string error;
  long long value = 0;
  bool ok = true;
  if (ok && !count_.empty()) {
    // The upper bound fits a 32-bit int, so the cast below loses nothing.
    ok = ParseBounded(count_, "--count", 1, 1000000000, value, error);
    options_.count = static_cast<int>(value);
  }
  // The assignment inside the condition is meant: it records the result for the later checks and
  // stores the number only when it passed.
  if (ok && (ok = ParseBounded(threads_, "--threads", 1, kMaxThreads, value, error))) {
    options_.threads = static_cast<int>(value);
  }
  if (ok && !sessions_.empty()) {
    ok = ParseBounded(sessions_, "--sessions", 1, kMaxSessions, value, error);
    options_.sessions = static_cast<int>(value);
  }
  if (ok && (ok = ParseBounded(interval_, "--interval", 0, kMaxIntervalMs, value, error))) {
    options_.intervalMs = static_cast<int>(value);
  }
  if (ok && (ok = ParseBounded(retries_, "--retries", 0, kMaxRetries, value, error))) {
    options_.retries = static_cast<int>(value);
  }
  if (ok && (ok = ParseBounded(timeout_, "--timeout", 1, kMaxTimeoutSeconds, value, error))) {
    options_.timeoutSeconds = static_cast<int>(value);
  }
  if (ok) {
    if (std::optional<std::string> problem = PatternError("--pattern", options_.pattern)) {
      error = std::move(*problem);
      ok = false;
    }
  }
  if (ok) return kExitOk;
  console.Err(error);
  return kExitUsage;
}

// Must succeed before Run: with --all it loads config_, which RunAllSites dereferences unchecked.
int PublishCommand::Complete(Console& console) {
  if (const int status = TakeNumbers(console); status != kExitOk) return status;
  if (all_) {
    // Each site brings its own of these.
    for (const char* own : {"--site", "--admin-dir", "--account", "--password-file", "--category",
                            "--dir", "--ledger", "--report"}) {
      // Options that belong to one site are refused, not ignored. A single --report path, for one,
      // would be copied into every site's run.
      if (Given(own)) {
        console.Err(
            std::string("--all 按配置文件逐个网站发布，每个网站用自己的设置，不能同时给出 ") + own);
        return kExitUsage;
      }
    }
    config_ = LoadSiteConfigFor(options_.site.configFile, console);
    return config_ ? kExitOk : kExitUsage;
  }
  if (const int status = CompleteSite(
          options_,
          "缺少 --site（网站地址，或配置文件中网站的名字），或用 --all 发布配置文件中的每个网站",
          console);
      status != kExitOk) {
    return status;
  }
  // Gaps are gathered into one message: without --account and --dir it reads
  // "--account（后台账号）、--dir（文件夹）".
  std::string missing;
  if (options_.site.account.empty()) missing = "--account（后台账号）";
  if (options_.category.empty()) {
    missing += (missing.empty() ? "" : "、") + std::string("--category（栏目）");
  }
  if (options_.folder.empty()) {
    missing += (missing.empty() ? "" : "、") + std::string("--dir（文件夹）");
  }
  return ReportMissing(missing, console);
}

int PublishCommand::Run(Console& console) {
  // Both flags are settled before the branch, because RunAllSites copies options_ for each site.
  options_.updatePages = !noUpdatePages_;
  if (noUpdateChanged_) options_.updateChanged = false;
  if (all_) return RunAllSites(console);
  return RunPublish(options_, console);
}

// Sites run one after another in the order of the configuration, and one that fails does not keep
// the next from running.
int PublishCommand::RunAllSites(Console& console) {
  std::vector<SiteRun> runs;
  for (const SiteEntry& entry : config_->sites) {
    // A site without a folder never enters runs, so it gets this notice but no summary line and no
    // say in the exit status.
    if (!entry.folder) {
      console.Err("网站 " + entry.name + " 没有写 folder，--all 不发布它");
      continue;
    }
    SiteRun run;
    run.name = entry.name;
    // After an interrupt the remaining sites are still recorded, with ran false, so that each gets
    // its summary line.
    if (!InterruptWatch::Stopping()) {
      // A fresh copy per site keeps one entry's settings from leaking into the next.
      PublishOptions options = options_;
      ApplySiteEntry(
          entry, [this](const char* option) { return Given(option); }, options);
      console.Err("—— 网站 " + entry.name + "（" + entry.address + "）——");
      run.ran = true;
      // Complete cannot check these for --all, since they may come from the site's entry. The gap
      // costs only this site its run.
      if (options.site.account.empty() || options.category.empty()) {
        console.Err("网站 " + entry.name + " 没有写 " +
                    (options.site.account.empty() ? "account（后台账号）" : "category（栏目）") +
                    "，没有发送");
        run.status = kExitUsage;
      } else {
        // The summary is filled through the pointer during the call; the Publisher is gone on
        // return, so run can be moved afterwards.
        run.status = RunPublish(options, console, &run.summary);
      }
    }
    runs.push_back(std::move(run));
  }
  if (runs.empty()) {
    console.Err("配置文件 " + PathUtf8(config_->path) + " 中没有写了 folder 的网站，没有可发布的");
    return kExitUsage;
  }
  int status = kExitOk;
  // The lines are written once all sites are done, so they stand together. The first status other
  // than kExitOk wins: kExitOk, kExitLoginFailed, kExitBusy gives kExitLoginFailed.
  for (const SiteRun& run : runs) {
    if (status == kExitOk && run.ran) status = run.status;
    SiteRunLine(run, options_.site.json, console);
  }
  // An interrupt outranks any site's own failure.
  if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
  return status;
}

}  // namespace qv::cli
