// The categories command: one log-in, then the site's categories, one a line.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"

namespace qv::cli {

void CategoriesCommand::Declare(CLI::App& app) {
  parser_ = app.add_subcommand("categories", "登录后列出栏目：编号<Tab>名称，一行一个");
  parser_->set_help_flag("-h,--help", "显示帮助");
  AddSharedOptions(*parser_, options_, true);
  // Unknown words do not fail the parse but stay in remaining(), where CliMain reports them by
  // option name without echoing their values.
  parser_->allow_extras();
}

int CategoriesCommand::Complete(Console& console) {
  PublishOptions merged;
  // CompleteSite fills in a whole PublishOptions, so the site options travel in a temporary one
  // and are copied back only once it succeeds.
  merged.site = options_;
  if (const int status =
          CompleteSite(merged, "缺少 --site（网站地址，或配置文件中网站的名字）", console);
      status != kExitOk) {
    return status;
  }
  options_ = merged.site;
  return ReportMissing(options_.account.empty() ? "--account（后台账号）" : "", console);
}

int CategoriesCommand::Run(Console& console) {
  // Checked before the password is read, so that a bad address does not first cost the user a
  // prompt.
  if (!AdminBaseUrlOf(options_, console)) return kExitUsage;
  std::string error;
  const std::optional<std::string> password = ReadPassword(options_, console, error);
  // Ctrl-C at the prompt also leaves no password; testing for it first gives the interrupt's exit
  // status instead of a usage error.
  if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
  if (!password) {
    console.Err(error);
    return kExitUsage;
  }
  CliFrontEnd frontEnd(LoginSettingsOf(options_, *password), console);
  ProgramState state;
  const bool loggedIn = LogInForCommand(frontEnd, state, console);
  if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
  if (!loggedIn) return kExitLoginFailed;
  console.Err(LoggedInLine(options_));
  for (const CliFrontEnd::Category& category : frontEnd.Categories()) {
    if (options_.json) {
      nlohmann::ordered_json line = {{"id", category.id}, {"name", category.name}};
      // The name comes from the site: bytes that are not valid UTF-8 are replaced, where dump
      // would otherwise throw. The -1 keeps each object on one line.
      console.Out(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else {
      console.Out(std::to_string(category.id) + "\t" + category.name);
    }
  }
  return kExitOk;
}

}  // namespace qv::cli
