#include "cli/cli_main.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/publishing_run.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "version.h"

namespace qv::cli {
namespace {

constexpr char kHelpHint[] = "用 quillvane-cli --help 或 quillvane-cli <命令> --help 查看用法";

// A whole decimal integer within [low, high]; otherwise a message naming the option and the range.
bool ParseBounded(const std::string& text, const char* option, long long low, long long high,
                  long long& value, std::string& error) {
  const bool negative = text.starts_with("-");
  const std::string_view digits = std::string_view(text).substr(negative || text.starts_with("+"));
  bool ok = !digits.empty() && digits.size() <= 12 &&
            digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (ok) {
    value = std::stoll(std::string(digits));
    if (negative) value = -value;
    ok = value >= low && value <= high;
  }
  if (!ok) {
    error = std::string(option) + " 必须是 " + std::to_string(low) + " 到 " +
            std::to_string(high) + " 之间的整数（收到“" + text + "”）";
  }
  return ok;
}

void AddSiteOptions(CLI::App& command, SiteOptions& options) {
  command.add_option("--site", options.site, "后台网站地址，如 http://www.example.com")
      ->type_name("URL")
      ->required();
  command.add_option("--admin-dir", options.adminDir, "后台目录（默认 /dede/）")->type_name("DIR");
  command.add_option("--account", options.account, "后台账号")->type_name("NAME")->required();
  command.add_option("--password-file", options.passwordFile,
                     "从文件的第一行读密码（也可用环境变量 QV_PASSWORD，或在终端输入）")
      ->type_name("FILE");
  command.add_flag("--json", options.json, "输出 JSON Lines");
}

// Extra words after the options: their option names only, never their values (one of them could
// be a password typed where it does not belong).
std::string DescribeExtras(const std::vector<std::string>& extras) {
  std::string names;
  int others = 0;
  for (const std::string& word : extras) {
    if (word.starts_with("-")) {
      names += (names.empty() ? "" : " ") + word.substr(0, word.find('='));
    } else {
      ++others;
    }
  }
  std::string out;
  if (!names.empty()) out = "未知的选项：" + names;
  if (others > 0) {
    out += (out.empty() ? "" : "；") + std::string("多余的参数：") + std::to_string(others) + " 个";
  }
  return out;
}

}  // namespace

int CliMain(int argc, char** argv) {
  Console console;
  // A password never belongs on the command line, where every user of the machine can read it.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--password" || word.starts_with("--password=")) {
      console.Err("密码不能作为参数给出：请用环境变量 QV_PASSWORD、--password-file 文件，或在终端输入");
      return kExitUsage;
    }
  }

  CLI::App app{"Quillvane 命令行：登录 DedeCMS 后台，读取栏目，批量发布文章文件", "quillvane-cli"};
  app.set_version_flag("--version", std::string("quillvane-cli ") + QV_VERSION, "显示版本");
  app.set_help_flag("-h,--help", "显示帮助");
  app.require_subcommand(1);
  // As most programs do: an option given twice takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  SiteOptions categoriesOptions;
  CLI::App* categories = app.add_subcommand("categories", "登录后列出栏目：编号<Tab>名称，一行一个");
  categories->set_help_flag("-h,--help", "显示帮助");
  AddSiteOptions(*categories, categoriesOptions);
  categories->allow_extras();

  PublishOptions publish;
  std::string count, threads = "4", sessions, interval = "0", retries = "2", timeout = "15";
  CLI::App* publishCommand = app.add_subcommand("publish", "把文件夹里的文章发布到一个栏目");
  publishCommand->set_help_flag("-h,--help", "显示帮助");
  AddSiteOptions(*publishCommand, publish.site);
  publishCommand->add_option("--category", publish.category, "栏目编号或名称")->type_name("ID|NAME")->required();
  publishCommand->add_option("--dir", publish.folder, "文章文件所在的文件夹")->type_name("DIR")->required();
  publishCommand->add_option("--pattern", publish.pattern, "文件名匹配（默认 *.txt）")->type_name("GLOB");
  publishCommand->add_option("--count", count, "本次最多发送多少篇（默认全部）")->type_name("N");
  publishCommand->add_option("--threads", threads,
                             "同时发送的篇数 1.." + std::to_string(kMaxThreads) + "（默认 4）")
      ->type_name("W");
  publishCommand->add_option("--sessions", sessions,
                             "登录会话数 1.." + std::to_string(kMaxSessions) +
                                 "（默认 min(threads, 4)；网站要验证码时为 1）")
      ->type_name("K");
  publishCommand->add_option("--keywords", publish.keywords, "关键词")->type_name("TEXT");
  publishCommand->add_option("--source", publish.source, "文章来源");
  publishCommand->add_option("--interval", interval, "两次发送开始之间至少间隔的毫秒数（默认 0）")
      ->type_name("MS");
  publishCommand->add_option("--retries", retries,
                             "没有应答或服务器出错时重发的次数 0.." + std::to_string(kMaxRetries) +
                                 "（默认 2；重发前先在网站上查标题）")
      ->type_name("R");
  publishCommand->add_option("--timeout", timeout,
                             "一次发送最多等待应答的秒数 1.." + std::to_string(kMaxTimeoutSeconds) +
                                 "（默认 15；连接和无数据各按此计）")
      ->type_name("S");
  publishCommand->add_option("--ledger", publish.ledger,
                             "台账文件（默认文件夹里的 .quillvane-ledger-<主机>_<端口>.jsonl）")
      ->type_name("FILE");
  publishCommand->add_flag("--resend", publish.resend, "台账里记录已发布的文章也再发一次");
  publishCommand->add_option("--report", publish.report, "把整次发布写成一个 JSON 文件")->type_name("FILE");
  publishCommand->allow_extras();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    console.Err(std::string("参数错误：") + e.what());
    console.Err(kHelpHint);
    return kExitUsage;
  }

  CLI::App* chosen = categories->parsed() ? categories : publishCommand;
  if (!chosen->remaining().empty()) {
    console.Err(DescribeExtras(chosen->remaining()));
    console.Err(kHelpHint);
    return kExitUsage;
  }

  if (publishCommand->parsed()) {
    std::string error;
    long long value = 0;
    bool ok = true;
    if (ok && !count.empty()) {
      ok = ParseBounded(count, "--count", 1, 1000000000, value, error);
      publish.count = static_cast<int>(value);
    }
    if (ok && (ok = ParseBounded(threads, "--threads", 1, kMaxThreads, value, error))) {
      publish.threads = static_cast<int>(value);
    }
    if (ok && !sessions.empty()) {
      ok = ParseBounded(sessions, "--sessions", 1, kMaxSessions, value, error);
      publish.sessions = static_cast<int>(value);
    }
    if (ok && (ok = ParseBounded(interval, "--interval", 0, kMaxIntervalMs, value, error))) {
      publish.intervalMs = static_cast<int>(value);
    }
    if (ok && (ok = ParseBounded(retries, "--retries", 0, kMaxRetries, value, error))) {
      publish.retries = static_cast<int>(value);
    }
    if (ok && (ok = ParseBounded(timeout, "--timeout", 1, kMaxTimeoutSeconds, value, error))) {
      publish.timeoutSeconds = static_cast<int>(value);
    }
    if (ok && publish.pattern.empty()) {
      error = "--pattern 不能为空";
      ok = false;
    }
    if (!ok) {
      console.Err(error);
      return kExitUsage;
    }
  }

  // The first Ctrl-C stops the run as its stop handler does; a second one ends the process.
  InterruptWatch interrupts([&console] {
    console.Err("正在停止：不再发送新的文章，等发送中的文章完成（再按一次 Ctrl-C 立即退出）");
    StopPublishing();
  });
  if (categories->parsed()) return RunCategories(categoriesOptions, console);
  return RunPublish(publish, console);
}

}  // namespace qv::cli
