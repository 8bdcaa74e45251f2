// The commands of quillvane-cli (categories, sites, publish, status), one file each, and what
// they share: the options every command takes, the password, the log-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/program_state.h"
#include "cli/cli_front_end.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/site_config.h"

namespace qv::cli {

// The password: --password-file's first line, else QV_PASSWORD, else asked on the terminal without
// echo. Nothing (and `error` in Chinese) when none of them gives one.
std::optional<std::string> ReadPassword(const SiteOptions& options, Console& console,
                                        std::string& error);

// The admin base URL of the site options; nothing (and why on stderr) when the address is none.
std::optional<std::string> AdminBaseUrlOf(const SiteOptions& options, Console& console);
// Whether --dir names a folder; says so on stderr when it does not.
bool FolderExists(const std::string& folder, Console& console);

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

// One command. CliMain adds every command's options to the parser, then completes and runs the
// one the command line named.
class Command {
 public:
  virtual ~Command() = default;
  // Adds the command, with its options, under `app`.
  virtual void Declare(CLI::App& app) = 0;
  // Checks what the command line gave and fills in what the sites file gives; kExitOk to run,
  // else the exit status (the reason said on stderr).
  virtual int Complete(Console& console) = 0;
  virtual int Run(Console& console) = 0;
  // Whether the first Ctrl-C asks the command to stop rather than ending the process.
  virtual bool Stoppable() const { return true; }

  CLI::App* Parser() const { return parser_; }
  // Whether the command line gave the option: what it gives wins over the sites file.
  bool Given(const char* option) const;

 protected:
  // `--site NAME`: the site's entry in the sites file fills in what the command line left out
  // (an address is taken as it is). kExitOk to go on; `noSite` is the line for a missing --site.
  int CompleteSite(PublishOptions& options, const char* noSite, Console& console) const;
  // "缺少 <missing>" and the hint when something is missing; kExitOk when nothing is.
  static int ReportMissing(const std::string& missing, Console& console);

  CLI::App* parser_ = nullptr;
};

class CategoriesCommand final : public Command {
 public:
  void Declare(CLI::App& app) override;
  int Complete(Console& console) override;
  int Run(Console& console) override;

 private:
  SiteOptions options_;
};

class SitesCommand final : public Command {
 public:
  void Declare(CLI::App& app) override;
  int Complete(Console& console) override;
  int Run(Console& console) override;
  bool Stoppable() const override { return false; }  // reads one file, and is done

 private:
  SiteOptions options_;
  std::optional<SiteConfig> config_;
};

// What a publish run did with the folder's files, for a caller that runs several.
struct PublishSummary {
  int accepted = 0, notAccepted = 0, unknown = 0, notSent = 0, skipped = 0, deferred = 0;
  std::string loginFailure;  // why the log-in failed (one line); empty when it did not
};
int RunPublish(const PublishOptions& options, Console& console, PublishSummary* summary = nullptr);

class PublishCommand final : public Command {
 public:
  void Declare(CLI::App& app) override;
  int Complete(Console& console) override;
  int Run(Console& console) override;

 private:
  // The numbers of the command line, checked against their ranges.
  int TakeNumbers(Console& console);
  // `publish --all`: every site of the file that names a folder, one after another.
  int RunAllSites(Console& console);

  PublishOptions options_;
  std::string count_, threads_ = "4", sessions_, interval_ = "0", retries_ = "2", timeout_ = "15";
  bool all_ = false;
  bool noUpdateChanged_ = false;
  bool noUpdatePages_ = false;
  std::optional<SiteConfig> config_;  // the sites file, for --all
};

class StatusCommand final : public Command {
 public:
  void Declare(CLI::App& app) override;
  int Complete(Console& console) override;
  // Each file of the folder as the ledger knows it, then the counts; logs in to nothing unless
  // --check-site.
  int Run(Console& console) override;

 private:
  PublishOptions options_;
};

}  // namespace qv::cli
