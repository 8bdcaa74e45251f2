#include "cli/cli_main.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/publishing_run.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/site_config.h"
#include "text/path_text.h"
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

void AddConfigOption(CLI::App& command, std::string& configFile) {
  command.add_option("--config", configFile,
                     "网站配置文件（默认 " + PathUtf8(DefaultSiteConfigPath()) + "）")
      ->type_name("FILE");
}

void AddSiteOptions(CLI::App& command, SiteOptions& options, std::string& configFile) {
  command.add_option("--site", options.site,
                     "后台网站地址，如 http://www.example.com；或配置文件中网站的名字")
      ->type_name("URL|NAME");
  command.add_option("--admin-dir", options.adminDir, "后台目录（默认 /dede/）")->type_name("DIR");
  command.add_option("--account", options.account, "后台账号")->type_name("NAME");
  command.add_option("--password-file", options.passwordFile,
                     "从文件的第一行读密码（也可用环境变量 QV_PASSWORD，或在终端输入）")
      ->type_name("FILE");
  command.add_flag("--json", options.json, "输出 JSON Lines");
  AddConfigOption(command, configFile);
}

// The sites file, with what it holds that the program ignores reported; nothing (and the reason
// on stderr) when it cannot be used.
std::optional<SiteConfig> LoadConfig(const std::string& configFile, Console& console) {
  const std::filesystem::path path =
      configFile.empty() ? DefaultSiteConfigPath() : PathFromUtf8(configFile);
  std::string error;
  std::optional<SiteConfig> config = LoadSiteConfig(path, error);
  if (!config) {
    console.Err(error);
    return config;
  }
  for (const std::string& note : config->unknownKeys) console.Err(note);
  // The file leads whoever can read it to the password files.
  const bool namesPasswordFile =
      std::any_of(config->sites.begin(), config->sites.end(),
                  [](const SiteEntry& site) { return site.passwordFile.has_value(); });
  if (namesPasswordFile) WarnIfReadable(config->path, S_IROTH, "写明了密码文件的配置文件", console);
  return config;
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
  // Options are "--name" everywhere: on Windows "/x" is a path, as a value of --dir may be.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  // As most programs do: an option given twice takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  std::string configFile;
  SiteOptions categoriesOptions;
  CLI::App* categories = app.add_subcommand("categories", "登录后列出栏目：编号<Tab>名称，一行一个");
  categories->set_help_flag("-h,--help", "显示帮助");
  AddSiteOptions(*categories, categoriesOptions, configFile);
  categories->allow_extras();

  bool sitesJson = false;
  CLI::App* sitesCommand = app.add_subcommand("sites", "列出配置文件中的网站（不含密码）");
  sitesCommand->set_help_flag("-h,--help", "显示帮助");
  sitesCommand->add_flag("--json", sitesJson, "输出 JSON Lines");
  AddConfigOption(*sitesCommand, configFile);
  sitesCommand->allow_extras();

  PublishOptions publish;
  std::string count, threads = "4", sessions, interval = "0", retries = "2", timeout = "15";
  CLI::App* publishCommand = app.add_subcommand("publish", "把文件夹里的文章发布到一个栏目");
  publishCommand->set_help_flag("-h,--help", "显示帮助");
  AddSiteOptions(*publishCommand, publish.site, configFile);
  bool all = false;
  publishCommand->add_flag("--all", all, "依次发布配置文件中每个写了 folder 的网站");
  publishCommand->add_option("--category", publish.category, "栏目编号或名称")->type_name("ID|NAME");
  publishCommand->add_option("--dir", publish.folder, "文章文件所在的文件夹")->type_name("DIR");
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
  bool noUpdateChanged = false;
  publishCommand->add_flag("--no-update-changed", noUpdateChanged,
                           "发布后改过的文件不更新网站上的文章（默认更新，文章编号和地址不变）");
  publishCommand->add_flag("--force", publish.force,
                           "更新时覆盖网站上发布后被人改过的文章（默认不覆盖，标记 X）");
  publishCommand->add_flag("--follow-links", publish.followLinks,
                           "也发布指向文件夹之外的符号链接文章（默认不读取，标记 X）");
  bool noUpdatePages = false;
  publishCommand->add_flag("--no-update-pages", noUpdatePages,
                           "发布后不生成栏目页和首页（文章的上一篇/下一篇照常更新）");
  publishCommand->add_option("--report", publish.report, "把整次发布写成一个 JSON 文件")->type_name("FILE");
  publishCommand->allow_extras();

  PublishOptions status;
  CLI::App* statusCommand = app.add_subcommand(
      "status", "不登录、不发送：按台账列出文件夹里每个文件的状态（新文章/已发布/改过/不确定/文件已删除）");
  statusCommand->set_help_flag("-h,--help", "显示帮助");
  AddSiteOptions(*statusCommand, status.site, configFile);
  statusCommand->add_option("--dir", status.folder, "文章文件所在的文件夹")->type_name("DIR");
  statusCommand->add_option("--pattern", status.pattern, "文件名匹配（默认 *.txt）")->type_name("GLOB");
  statusCommand->add_option("--ledger", status.ledger,
                            "台账文件（默认文件夹里的 .quillvane-ledger-<主机>_<端口>.jsonl）")
      ->type_name("FILE");
  statusCommand->add_flag("--check-site", status.checkSite,
                          "登录网站，读取每篇已发布文章的编辑页，查出网站上已改过或已没有的文章（不发送）");
  statusCommand->allow_extras();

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

  CLI::App* chosen = categories->parsed()      ? categories
                     : sitesCommand->parsed()  ? sitesCommand
                     : statusCommand->parsed() ? statusCommand
                                               : publishCommand;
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
    if (ok) {
      if (std::optional<std::string> problem = PatternError("--pattern", publish.pattern)) {
        error = std::move(*problem);
        ok = false;
      }
    }
    if (!ok) {
      console.Err(error);
      return kExitUsage;
    }
  }

  if (sitesCommand->parsed()) {
    const std::optional<SiteConfig> config = LoadConfig(configFile, console);
    return config ? RunSites(*config, sitesJson, console) : kExitUsage;
  }

  // Whether the command line gave an option: what it gives wins over the sites file.
  auto given = [chosen](const char* name) {
    const CLI::Option* option = chosen->get_option_no_throw(name);
    return option != nullptr && option->count() > 0;
  };
  std::optional<SiteConfig> config;
  if (all) {
    // Each site brings its own of these.
    for (const char* own : {"--site", "--admin-dir", "--account", "--password-file", "--category",
                            "--dir", "--ledger", "--report"}) {
      if (given(own)) {
        console.Err(std::string("--all 按配置文件逐个网站发布，每个网站用自己的设置，不能同时给出 ") +
                    own);
        return kExitUsage;
      }
    }
    if (!(config = LoadConfig(configFile, console))) return kExitUsage;
  } else {
    SiteOptions& site = categories->parsed()      ? categoriesOptions
                        : statusCommand->parsed() ? status.site
                                                  : publish.site;
    if (site.site.empty()) {
      console.Err(publishCommand->parsed()
                      ? "缺少 --site（网站地址，或配置文件中网站的名字），或用 --all 发布配置文件中的每个网站"
                      : "缺少 --site（网站地址，或配置文件中网站的名字）");
      console.Err(kHelpHint);
      return kExitUsage;
    }
    if (IsSiteName(site.site)) {
      if (!(config = LoadConfig(configFile, console))) return kExitUsage;
      const SiteEntry* entry = config->Find(site.site);
      if (entry == nullptr) {
        std::string known;
        for (const SiteEntry& each : config->sites) known += (known.empty() ? "" : "、") + each.name;
        console.Err("配置文件 " + PathUtf8(config->path) + " 中没有名为“" + site.site + "”的网站" +
                    (known.empty() ? std::string("（文件中没有网站）") : "（有：" + known + "）") +
                    "；网站地址要以 http:// 或 https:// 开头");
        return kExitUsage;
      }
      PublishOptions merged;
      merged.site = site;
      if (publishCommand->parsed()) merged = publish;
      if (statusCommand->parsed()) merged = status;
      ApplySiteEntry(*entry, given, merged);
      if (publishCommand->parsed()) {
        publish = merged;
      } else if (statusCommand->parsed()) {
        status = merged;
      } else {
        categoriesOptions = merged.site;
      }
    }
    std::string missing;
    // The status reads the ledger alone: no log-in, so no account.
    if (site.account.empty() && (!statusCommand->parsed() || status.checkSite)) {
      missing = "--account（后台账号）";
    }
    if (statusCommand->parsed() && status.folder.empty()) missing = "--dir（文件夹）";
    if (statusCommand->parsed() && status.pattern.empty()) missing = "--pattern（文件名匹配）";
    if (publishCommand->parsed() && publish.category.empty()) {
      missing += (missing.empty() ? "" : "、") + std::string("--category（栏目）");
    }
    if (publishCommand->parsed() && publish.folder.empty()) {
      missing += (missing.empty() ? "" : "、") + std::string("--dir（文件夹）");
    }
    if (!missing.empty()) {
      console.Err("缺少 " + missing);
      console.Err(kHelpHint);
      return kExitUsage;
    }
  }

  // The first Ctrl-C stops the run as its stop handler does; a second one ends the process.
  InterruptWatch interrupts([&console] {
    console.Err("正在停止：不再发送新的文章，等发送中的文章完成（再按一次 Ctrl-C 立即退出）");
    StopPublishing();
  });
  if (categories->parsed()) return RunCategories(categoriesOptions, console);
  if (statusCommand->parsed()) return RunStatus(status, console);
  publish.updatePages = !noUpdatePages;
  if (noUpdateChanged) publish.updateChanged = false;
  if (all) return RunAllSites(*config, publish, given, console);
  return RunPublish(publish, console);
}

}  // namespace qv::cli
