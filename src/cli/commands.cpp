// What the commands share: the options, the password, the log-in, the site from the sites file.
#include "cli/commands.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "backend/login.h"
#include "backend/site_address.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/system_calls.h"
#include "import/import.h"
#include "text/path_text.h"

namespace qv::cli {

std::optional<std::string> AdminBaseUrlOf(const SiteOptions& options, Console& console) {
  std::optional<std::string> base = AdminBaseUrl(options.site, options.adminDir);
  if (!base) console.Err("网站地址无效：" + options.site + "（应为 http:// 或 https:// 地址）");
  return base;
}

bool FolderExists(const std::string& folder, Console& console) {
  std::error_code ec;
  // The error_code overload does not throw: a path that cannot be examined is reported like a
  // missing folder.
  if (std::filesystem::is_directory(PathFromUtf8(folder), ec)) return true;
  console.Err("文件夹不存在或不是文件夹：" + folder);
  return false;
}

// Sets just what a log-in uses; the rest keeps the defaults of CliSettings, such as 0 articles and
// 1 worker.
CliSettings LoginSettingsOf(const SiteOptions& options, std::string password) {
  CliSettings settings;
  settings.siteAddress = options.site;
  settings.adminDirectory = options.adminDir;
  settings.account = options.account;
  settings.password = std::move(password);
  return settings;
}

std::optional<std::string> ReadPassword(const SiteOptions& options, Console& console,
                                        std::string& error) {
  // A named password file settles the matter: when it cannot be read the result is an error, with
  // no fall back to the environment or the prompt.
  if (!options.passwordFile.empty()) {
    const std::filesystem::path path = PathFromUtf8(options.passwordFile);
    WarnIfReadable(path, S_IRGRP | S_IROTH, "密码文件", console);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // On an empty file getline fails but also sets eof, so the password is an empty string and not
    // an error. A file that did not open, or a read that failed before the end, is the error.
    if (!in || (!std::getline(in, line) && !in.eof())) {
      error = "无法读取密码文件：" + options.passwordFile;
      return std::nullopt;
    }
    // The file is opened in binary mode, so a line ending in "\r\n" still carries its "\r" after
    // getline.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // Kept for the next site of `publish --all`; nothing started from here needs it.
  const std::optional<std::string> fromEnvironment = TakePasswordFromEnvironment();
  if (fromEnvironment) return fromEnvironment;
  if (console.CanAsk()) {
    std::optional<std::string> typed = console.Ask("密码（" + options.account + "）：", false);
    if (typed) return typed;
    // Ask gives nothing both after Ctrl-C and when no input came; the interrupt state tells the
    // two apart for the message.
    error = InterruptWatch::Stopping() ? "已中断" : "没有输入密码";
    return std::nullopt;
  }
  error =
      "没有密码：请用环境变量 QV_PASSWORD 或 --password-file 文件给出密码，或在终端上运行以输入密码";
  return std::nullopt;
}

bool LogInForCommand(CliFrontEnd& frontEnd, ProgramState& state, Console& console) {
  if (Login(frontEnd, state)) return true;
  // The core's log has already told of the failure; this adds advice for the one case that the
  // user can solve by running the command differently.
  if (frontEnd.CaptchaWithoutTerminal()) {
    console.Err(
        "该网站登录需要验证码，但没有终端可以输入：请在终端上运行本命令并输入验证码，"
        "或在后台关闭登录验证码（系统 → 验证安全设置）");
  }
  return false;
}

std::string LoggedInLine(const SiteOptions& options) {
  return "登录成功：" + options.account + " @ " + options.site;
}

std::optional<std::string> PatternError(std::string_view name, std::string_view pattern) {
  const std::optional<std::string> problem = PatternProblem(pattern);
  if (!problem) return std::nullopt;
  // A control character is not echoed to the terminal.
  const bool printable = std::none_of(pattern.begin(), pattern.end(), [](char c) {
    // The cast matters where char is signed: the bytes of Chinese text are 0x80 and above and
    // would otherwise be negative, thus below 0x20. With it such a pattern is quoted in the
    // message, while one holding a tab or an escape is left out.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  return std::string(name) + " 无效" +
         (printable ? "（“" + std::string(pattern) + "”）" : std::string()) + "：" + *problem;
}

// Removes every leading step, so "──新闻" gives "新闻"; a "─" further inside the name stays.
std::string PlainCategoryName(std::string_view name) {
  static constexpr std::string_view kStep = "\xE2\x94\x80";  // ─
  while (name.starts_with(kStep)) name.remove_prefix(kStep.size());
  return std::string(name);
}

// The parser writes straight into `options`, so the object must outlive the parse; the commands
// pass a member. Without logsIn the site, account and password options do not exist for the
// command, and naming one leaves it among the unknown words.
void AddSharedOptions(CLI::App& command, SiteOptions& options, bool logsIn) {
  if (logsIn) {
    command
        .add_option("--site", options.site,
                    "后台网站地址，如 http://www.example.com；或配置文件中网站的名字")
        ->type_name("URL|NAME");
    command.add_option("--admin-dir", options.adminDir, "后台目录（默认 /dede/）")
        ->type_name("DIR");
    command.add_option("--account", options.account, "后台账号")->type_name("NAME");
    command
        .add_option("--password-file", options.passwordFile,
                    "从文件的第一行读密码（也可用环境变量 QV_PASSWORD，或在终端输入）")
        ->type_name("FILE");
  }
  command.add_flag("--json", options.json, "输出 JSON Lines");
  command
      .add_option("--config", options.configFile,
                  "网站配置文件（默认 " + PathUtf8(DefaultSiteConfigPath()) + "）")
      ->type_name("FILE");
}

// Counts uses rather than comparing values, so an option typed with its default value, such as
// --admin-dir /dede/, still counts as given. An option that the command never declared counts as
// not given.
bool Command::Given(const char* option) const {
  const CLI::Option* given = parser_->get_option_no_throw(option);
  return given != nullptr && given->count() > 0;
}

int Command::CompleteSite(PublishOptions& options, const char* noSite, Console& console) const {
  const std::string& site = options.site.site;
  if (site.empty()) {
    console.Err(noSite);
    console.Err(kHelpHint);
    return kExitUsage;
  }
  // An address needs nothing from the sites file, so the file is not even loaded and cannot make
  // the command fail.
  if (!IsSiteName(site)) return kExitOk;
  const std::optional<SiteConfig> config = LoadSiteConfigFor(options.site.configFile, console);
  if (!config) return kExitUsage;
  const SiteEntry* entry = config->Find(site);
  if (entry == nullptr) {
    std::string known;
    // Collects the names the file does hold, joined as "a、b", so that a mistyped name can be
    // corrected from the message alone.
    for (const SiteEntry& each : config->sites) known += (known.empty() ? "" : "、") + each.name;
    console.Err("配置文件 " + PathUtf8(config->path) + " 中没有名为“" + site + "”的网站" +
                (known.empty() ? std::string("（文件中没有网站）") : "（有：" + known + "）") +
                "；网站地址要以 http:// 或 https:// 开头");
    return kExitUsage;
  }
  // The entry is applied after parsing, when Given can tell which options were typed; those keep
  // their values over the entry's.
  ApplySiteEntry(
      *entry, [this](const char* option) { return Given(option); }, options);
  return kExitOk;
}

// An empty string means that nothing is missing, which lets a caller pass the outcome of its check
// directly and return the status.
int Command::ReportMissing(const std::string& missing, Console& console) {
  if (missing.empty()) return kExitOk;
  console.Err("缺少 " + missing);
  console.Err(kHelpHint);
  return kExitUsage;
}

}  // namespace qv::cli
