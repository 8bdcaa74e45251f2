// The two commands of quillvane-cli and what they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/program_state.h"
#include "cli/cli_front_end.h"
#include "cli/console.h"

namespace qv::cli {

// Options of every command that logs in.
struct SiteOptions {
  std::string site;
  std::string adminDir = "/dede/";
  std::string account;
  std::string passwordFile;
  bool json = false;
};

struct PublishOptions {
  SiteOptions site;
  std::string category;  // an id or a name
  std::string folder;
  std::string pattern = "*.txt";
  std::optional<int> count;
  int threads = 4;
  std::optional<int> sessions;
  std::string keywords;
  std::string source;
  int intervalMs = 0;
  int retries = 2;
  int timeoutSeconds = 15;  // a save's connect and stall limits
  std::string ledger;
  bool resend = false;
  // A file changed since the site accepted it updates its article in place; false: left alone.
  bool updateChanged = true;
  bool force = false;  // an update overwrites an article someone edited on the site since
  bool checkSite = false;  // status: read each published article's edit form on the site
  bool followLinks = false;  // read article files that are links out of the folder
  std::string report;
  bool updatePages = true;  // make the category and home pages after the run
};

inline constexpr int kMaxThreads = 64;
inline constexpr int kMaxSessions = 16;
inline constexpr int kMaxRetries = 10;
inline constexpr int kMaxIntervalMs = 3600 * 1000;
inline constexpr int kMaxTimeoutSeconds = 3600;

// The password: --password-file's first line, else QV_PASSWORD, else asked on the terminal without
// echo. Nothing (and `error` in Chinese) when none of them gives one.
std::optional<std::string> ReadPassword(const SiteOptions& options, Console& console,
                                        std::string& error);

// What a log-in needs of the site options, with the password read.
CliSettings LoginSettingsOf(const SiteOptions& options, std::string password);

// The core's Login (categories included); on failure also says what to do when the site wanted a
// captcha code that nobody could type.
bool LogInForCommand(CliFrontEnd& frontEnd, ProgramState& state, Console& console);

// "登录成功：<account> @ <site>", what a command says once logged in (the window's own line asks
// for a category, which a command has been given).
std::string LoggedInLine(const SiteOptions& options);
// Why `pattern` (of the option or key `name`) cannot be used, in one line; nothing when it can.
std::optional<std::string> PatternError(std::string_view name, std::string_view pattern);
// A category's name without the "─" steps that place a sub-category under its parent.
std::string PlainCategoryName(std::string_view name);

int RunCategories(const SiteOptions& options, Console& console);
// What a publish run did with the folder's files, for a caller that runs several.
struct PublishSummary {
  int accepted = 0, notAccepted = 0, unknown = 0, notSent = 0, skipped = 0, deferred = 0;
  std::string loginFailure;  // why the log-in failed (one line); empty when it did not
};
int RunPublish(const PublishOptions& options, Console& console, PublishSummary* summary = nullptr);
// Each file of the folder as the ledger knows it, then the counts; logs in to nothing.
int RunStatus(const PublishOptions& options, Console& console);

}  // namespace qv::cli
