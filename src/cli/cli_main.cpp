#include "cli/cli_main.h"

#include <CLI/CLI.hpp>
#include <algorithm>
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

// A password never belongs on the command line, where every user of the machine can read it.
bool PasswordAmongArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--password" || word.starts_with("--password=")) return true;
  }
  return false;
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
  if (PasswordAmongArguments(argc, argv)) {
    console.Err(
        "密码不能作为参数给出：请用环境变量 QV_PASSWORD、--password-file 文件，或在终端输入");
    return kExitUsage;
  }

  CLI::App app{"Quillvane 命令行：登录 DedeCMS 后台，读取栏目，批量发布文章文件", "quillvane-cli"};
  app.set_version_flag("--version", std::string("quillvane-cli ") + QV_VERSION, "显示版本");
  app.set_help_flag("-h,--help", "显示帮助");
  // Options are "--name" everywhere: on Windows "/x" is a path, as a value of --dir may be.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  // As most programs do: an option given twice takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  CategoriesCommand categories;
  SitesCommand sites;
  PublishCommand publish;
  StatusCommand status;
  Command* const commands[] = {&categories, &sites, &publish, &status};
  for (Command* command : commands) command->Declare(app);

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

  Command& chosen =
      **std::find_if(std::begin(commands), std::end(commands),
                     [](const Command* command) { return command->Parser()->parsed(); });
  if (!chosen.Parser()->remaining().empty()) {
    console.Err(DescribeExtras(chosen.Parser()->remaining()));
    console.Err(kHelpHint);
    return kExitUsage;
  }
  if (const int ready = chosen.Complete(console); ready != kExitOk) return ready;
  if (!chosen.Stoppable()) return chosen.Run(console);

  // The first Ctrl-C stops the run as its stop handler does; a second one ends the process.
  InterruptWatch interrupts([&console] {
    console.Err("正在停止：不再发送新的文章，等发送中的文章完成（再按一次 Ctrl-C 立即退出）");
    StopPublishing();
  });
  return chosen.Run(console);
}

}  // namespace qv::cli
