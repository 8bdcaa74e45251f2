// The sites command: the sites of the sites file, one a line, never a password.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/exit_codes.h"

namespace qv::cli {

// Prints the configured sites, as tab-separated text or as one JSON object a line. Declare
// registers the parser that fills options_, Complete then loads the sites file into config_, and
// Run reads config_ unchecked. So Run may only follow a Complete that returned kExitOk.
void SitesCommand::Declare(CLI::App& app) {
  parser_ = app.add_subcommand("sites", "列出配置文件中的网站（不含密码）");
  parser_->set_help_flag("-h,--help", "显示帮助");
  AddSharedOptions(*parser_, options_, false);
  // CLI11 keeps unknown arguments in the parser's remaining() instead of failing the parse.
  parser_->allow_extras();
}

int SitesCommand::Complete(Console& console) {
  config_ = LoadSiteConfigFor(options_.configFile, console);
  return config_ ? kExitOk : kExitUsage;
}

int SitesCommand::Run(Console& console) {
  using json = nlohmann::ordered_json;
  for (const SiteEntry& site : config_->sites) {
    if (options_.json) {
      json line = {{"name", site.name},
                   {"address", site.address},
                   {"admin_dir", site.adminDir.value_or("/dede/")}};
      // Tests presence, not value: an unset option leaves its key out, while a set false or 0 is
      // still written.
      auto add = [&](const char* key, const auto& value) {
        if (value) line[key] = *value;
      };
      add("account", site.account);
      add("password_file", site.passwordFile);
      add("category", site.category);
      add("folder", site.folder);
      add("pattern", site.pattern);
      add("threads", site.threads);
      add("sessions", site.sessions);
      add("interval", site.intervalMs);
      add("keywords", site.keywords);
      add("source", site.source);
      add("follow_links", site.followLinks);
      add("update_changed", site.updateChanged);
      // Indent -1 keeps the object on one line; invalid UTF-8 is replaced, where the default
      // handler would throw.
      console.Out(line.dump(-1, ' ', false, json::error_handler_t::replace));
    } else {
      // Unset and empty both become "-", so these columns are never blank.
      auto field = [](const std::optional<std::string>& value) {
        return value && !value->empty() ? *value : std::string("-");
      };
      console.Out(site.name + "\t" + site.address + "\t" + site.adminDir.value_or("/dede/") + "\t" +
                  field(site.account) + "\t" + field(site.category) + "\t" + field(site.folder));
    }
  }
  return kExitOk;
}

}  // namespace qv::cli
