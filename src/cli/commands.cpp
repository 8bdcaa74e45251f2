#include "cli/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <nlohmann/json.hpp>

#include "backend/login.h"
#include "backend/site_address.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/site_config.h"
#include "import/import.h"
#include "text/path_text.h"
#ifdef _WIN32
#include "text/windows_text.h"
#endif

namespace qv::cli {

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
  if (!options.passwordFile.empty()) {
    const std::filesystem::path path = PathFromUtf8(options.passwordFile);
    WarnIfReadable(path, S_IRGRP | S_IROTH, "密码文件", console);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || (!std::getline(in, line) && !in.eof())) {
      error = "无法读取密码文件：" + options.passwordFile;
      return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // Kept for the next site of `publish --all`; nothing started from here needs it.
  static std::optional<std::string> fromEnvironment;
#ifdef _WIN32
  // As typed, not in the ANSI code page; an empty value is how Windows removes a variable.
  if (const wchar_t* value = ::_wgetenv(L"QV_PASSWORD")) {
    fromEnvironment = Utf8FromWide(value);
    ::_wputenv(L"QV_PASSWORD=");
  }
#else
  if (const char* value = std::getenv("QV_PASSWORD")) {
    fromEnvironment = value;
    ::unsetenv("QV_PASSWORD");
  }
#endif
  if (fromEnvironment) return fromEnvironment;
  if (console.CanAsk()) {
    std::optional<std::string> typed = console.Ask("密码（" + options.account + "）：", false);
    if (typed) return typed;
    error = InterruptWatch::Stopping() ? "已中断" : "没有输入密码";
    return std::nullopt;
  }
  error =
      "没有密码：请用环境变量 QV_PASSWORD 或 --password-file 文件给出密码，或在终端上运行以输入密码";
  return std::nullopt;
}

bool LogInForCommand(CliFrontEnd& frontEnd, ProgramState& state, Console& console) {
  if (Login(frontEnd, state)) return true;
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
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  return std::string(name) + " 无效" +
         (printable ? "（“" + std::string(pattern) + "”）" : std::string()) + "：" + *problem;
}

std::string PlainCategoryName(std::string_view name) {
  static constexpr std::string_view kStep = "\xE2\x94\x80";  // ─
  while (name.starts_with(kStep)) name.remove_prefix(kStep.size());
  return std::string(name);
}

int RunCategories(const SiteOptions& options, Console& console) {
  if (!AdminBaseUrl(options.site, options.adminDir)) {
    console.Err("网站地址无效：" + options.site + "（应为 http:// 或 https:// 地址）");
    return kExitUsage;
  }
  std::string error;
  const std::optional<std::string> password = ReadPassword(options, console, error);
  if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
  if (!password) {
    console.Err(error);
    return kExitUsage;
  }
  CliFrontEnd frontEnd(LoginSettingsOf(options, *password), console);
  ProgramState state;
  const bool loggedIn = LogInForCommand(frontEnd, state, console);
  if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
  if (!loggedIn) return kExitLoginFailed;
  console.Err(LoggedInLine(options));
  for (const CliFrontEnd::Category& category : frontEnd.Categories()) {
    if (options.json) {
      nlohmann::ordered_json line = {{"id", category.id}, {"name", category.name}};
      console.Out(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else {
      console.Out(std::to_string(category.id) + "\t" + category.name);
    }
  }
  return kExitOk;
}

}  // namespace qv::cli
