/*
 * Reads a TOML file of named sites and lays one site's settings under the options of the publish
 * command. LoadSiteConfigFor picks the path and prints what went wrong, LoadSiteConfig does the
 * parsing, and a Reader checks the tables and words the errors with their line. The first error
 * ends the load with an empty result, whereas unknown keys are collected and passed on as notes.
 * Passwords are looked for before any setting is read. ApplySiteEntry then fills in only what the
 * command line left open, apart from the address, which it always sets.
 */
#include "cli/site_config.h"

#include <sys/stat.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <tuple>

#include "cli/commands.h"
#include "cli/system_calls.h"
#include "text/path_text.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

// A path as written in the file: "~/" is the home folder, a relative path starts at the file's
// own folder (the file is read by cron as well as from a shell, whose folders differ).
std::string ExpandPath(const std::string& value, const fs::path& base) {
  fs::path path;
#ifdef _WIN32
  // Windows also accepts a backslash after the tilde. A form like "~name" matches neither test and
  // is treated as an ordinary relative path.
  const bool home = value == "~" || value.starts_with("~/") || value.starts_with("~\\");
#else
  const bool home = value == "~" || value.starts_with("~/");
#endif
  if (home) {
    const std::string folder = HomeFolder();
    // Without a known home folder the value is passed on as written, tilde included.
    if (folder.empty()) return value;
    // Cuts off "~/". A bare "~" is only one character long, and substr(2) would throw for it,
    // hence the min: it yields an empty rest.
    path = PathFromUtf8(folder) / PathFromUtf8(value.substr(std::min<size_t>(2, value.size())));
  } else {
    path = PathFromUtf8(value);
    if (path.is_relative()) path = base / path;
  }
  // Works on the text alone, so the path need not exist and symbolic links are not followed. With
  // the base /home/u/cfg, "../in" becomes /home/u/in.
  return PathUtf8(path.lexically_normal());
}

// Compares the whole key, ignoring case: "Password" is caught, while "password_file" passes, as it
// must, being a valid setting.
bool IsPasswordKey(std::string_view key) {
  std::string lower(key);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // bytes outside ASCII can have as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "password" || lower == "passwd" || lower == "pass";
}

// Checks one file. Its methods return false once the error text is set, and the caller then gives
// up. It holds only references to the path and the error string, so both must outlive it.
class Reader {
 public:
  Reader(const fs::path& path, std::string& error) : path_(path), error_(error) {}

  std::string Where(const toml::source_region& source) const {
    return "配置文件 " + PathUtf8(path_) + " 第 " + std::to_string(source.begin.line) + " 行：";
  }
  // Reported in the order of the file's lines, whatever order the table keeps its keys in.
  void Unknown(const toml::source_region& source, const std::string& name) {
    // Line and column come first in the tuple so that plain sorting puts the notes in file order.
    unknown_.emplace_back(source.begin.line, source.begin.column,
                          Where(source) + "未知的键 " + name + "（已忽略）");
  }
  // Moves the texts out of the collected entries, so it is meant to be called once, when all
  // tables have been read.
  std::vector<std::string> UnknownKeys() {
    std::sort(unknown_.begin(), unknown_.end());
    std::vector<std::string> out;
    for (auto& entry : unknown_) out.push_back(std::move(std::get<2>(entry)));
    return out;
  }

  // Always returns false, so that a check can set the error and leave in one statement.
  bool Fail(const toml::source_region& source, const std::string& why) {
    error_ = Where(source) + why;
    return false;
  }

  // A password anywhere in the file is refused before anything else is looked at.
  bool NoPassword(const toml::table& table, const std::string& prefix) {
    for (const auto& [key, node] : table) {
      // The prefix grows with each nested table: a key "pass" under [sites.blog] is reported as
      // sites.blog.pass.
      const std::string name = prefix + std::string(key.str());
      if (IsPasswordKey(key.str())) {
        // The message names the key but not its value, which keeps the password off the screen and
        // out of logs.
        return Fail(
            key.source(),
            "不能写密码（" + name +
                "）。配置文件常被备份、同步或拿给别人看，密码不该在里面：请把密码放进一个只有"
                "自己能读的文件（chmod 600），用 password_file 指向它；或用环境变量 "
                "QV_PASSWORD，或在终端输入");
      }
      if (const toml::table* inner = node.as_table()) {
        if (!NoPassword(*inner, name + ".")) return false;
      }
    }
    return true;
  }

  // Accepts TOML strings only: an unquoted number is an error, not converted. `out` is left as it
  // was on failure.
  bool String(const toml::node& node, const std::string& name, std::optional<std::string>& out) {
    const auto* value = node.as_string();
    if (value == nullptr) return Fail(node.source(), name + " 应是一个字符串（加引号）");
    out = value->get();
    return true;
  }

  bool Integer(const toml::node& node, const std::string& name, long long low, long long high,
               std::optional<int>& out) {
    const auto* value = node.as_integer();
    // The 0 only stands in when the node is no integer; the null test below refuses that case even
    // where 0 lies within the range. Both bounds are inclusive.
    const long long number = value != nullptr ? value->get() : 0;
    if (value == nullptr || number < low || number > high) {
      return Fail(node.source(), name + " 必须是 " + std::to_string(low) + " 到 " +
                                     std::to_string(high) + " 之间的整数");
    }
    // TOML integers have 64 bits. The cast loses nothing because the range was checked first, as
    // long as the bounds themselves fit an int.
    out = static_cast<int>(number);
    return true;
  }

  // Builds the entry on the side and adds it to the config only after all keys have passed, so a
  // bad table leaves no partial site behind.
  bool Site(const std::string& siteName, const toml::table& table, SiteConfig& config) {
    SiteEntry entry;
    entry.name = siteName;
    // Kept apart from the entry so that a missing address can be told after the loop, whatever the
    // order of the keys. An empty one is refused as well.
    std::optional<std::string> address;
    const fs::path base = path_.parent_path();
    for (const auto& [key, node] : table) {
      const std::string k(key.str());
      const std::string name = "sites." + siteName + "." + k;
      bool ok = true;
      if (k == "address") {
        ok = String(node, name, address);
      } else if (k == "admin_dir") {
        ok = String(node, name, entry.adminDir);
      } else if (k == "account") {
        ok = String(node, name, entry.account);
      } else if (k == "password_file") {
        ok = String(node, name, entry.passwordFile);
        // Expanded only after the check succeeded: on failure the optional may be empty, and
        // reading it would be undefined.
        if (ok) entry.passwordFile = ExpandPath(*entry.passwordFile, base);
      } else if (k == "category") {
        // An id or a name, as --category takes it.
        if (const auto* id = node.as_integer()) {
          // A number is stored as text, so category = 12 and category = "12" mean the same from
          // here on.
          entry.category = std::to_string(id->get());
        } else {
          ok = node.is_string() ? String(node, name, entry.category)
                                : Fail(node.source(), name + " 应是栏目编号或栏目名称");
        }
      } else if (k == "folder") {
        ok = String(node, name, entry.folder);
        if (ok) entry.folder = ExpandPath(*entry.folder, base);
      } else if (k == "pattern") {
        ok = String(node, name, entry.pattern);
        if (ok) {
          // Checked while the node is at hand, so the message can point to the line of the
          // pattern.
          if (const std::optional<std::string> problem = PatternError(name, *entry.pattern)) {
            ok = Fail(node.source(), *problem);
          }
        }
      } else if (k == "follow_links") {
        if (const auto* value = node.as_boolean()) {
          entry.followLinks = value->get();
        } else {
          ok = Fail(node.source(), name + " 应是 true 或 false");
        }
      } else if (k == "update_changed") {
        if (const auto* value = node.as_boolean()) {
          entry.updateChanged = value->get();
        } else {
          ok = Fail(node.source(), name + " 应是 true 或 false");
        }
      } else if (k == "threads") {
        ok = Integer(node, name, 1, kMaxThreads, entry.threads);
      } else if (k == "sessions") {
        ok = Integer(node, name, 1, kMaxSessions, entry.sessions);
      } else if (k == "interval") {
        // Zero is allowed here, unlike for threads and sessions, which start at 1.
        ok = Integer(node, name, 0, kMaxIntervalMs, entry.intervalMs);
      } else if (k == "keywords") {
        ok = String(node, name, entry.keywords);
      } else if (k == "source") {
        ok = String(node, name, entry.source);
      } else {
        // Leaves `ok` true: a misspelt key gives a note, and the rest of the table is still read.
        Unknown(key.source(), name);
      }
      if (!ok) return false;
    }
    if (!address || address->empty()) {
      return Fail(table.source(), "网站 " + siteName + " 没有写 address（网站地址）");
    }
    entry.address = *address;
    config.sites.push_back(std::move(entry));
    return true;
  }

 private:
  const fs::path& path_;
  std::string& error_;
  std::vector<std::tuple<toml::source_index, toml::source_index, std::string>> unknown_;
};

}  // namespace

// The pointer leads into `sites` and becomes invalid when that vector is changed or destroyed.
// Names are compared exactly, including case; null means there is no such site.
const SiteEntry* SiteConfig::Find(const std::string& name) const {
  for (const SiteEntry& site : sites) {
    if (site.name == name) return &site;
  }
  return nullptr;
}

fs::path DefaultSiteConfigPath() { return UserConfigFolder() / "quillvane" / "sites.toml"; }

// Returns the config, or nothing with `error` set. Unknown keys do not make it fail; they are left
// in unknownKeys for the caller to show.
std::optional<SiteConfig> LoadSiteConfig(const fs::path& path, std::string& error) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    error = "配置文件不存在：" + PathUtf8(path);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  // Opening alone is not enough, since on some systems a folder can be opened as a stream and
  // fails only when read.
  if (!fs::is_regular_file(path, ec) || !in) {
    error = "无法读取配置文件：" + PathUtf8(path);
    return std::nullopt;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end of the file is normal and does not set bad(); only a real read error does,
  // and half a file must not be parsed.
  if (in.bad()) {
    error = "无法读取配置文件：" + PathUtf8(path);
    return std::nullopt;
  }

  SiteConfig config;
  // Made absolute before the Reader is built, because the Reader refers to this very string and
  // takes the base folder for relative paths from it.
  config.path = fs::absolute(path, ec).lexically_normal();
  Reader reader(config.path, error);
  toml::table root;
  try {
    root = toml::parse(text, PathUtf8(config.path));
  } catch (const toml::parse_error& e) {
    reader.Fail(e.source(), "不是有效的 TOML（" + std::string(e.description()) + "）");
    return std::nullopt;
  }
  // Runs over the whole tree first, so a password is reported even if another setting is wrong
  // too.
  if (!reader.NoPassword(root, "")) return std::nullopt;

  for (const auto& [key, node] : root) {
    if (key.str() != "sites") {
      reader.Unknown(key.source(), std::string(key.str()));
      continue;
    }
    const toml::table* sites = node.as_table();
    if (sites == nullptr) {
      reader.Fail(node.source(), "sites 应是表：每个网站写成 [sites.名字]");
      return std::nullopt;
    }
    for (const auto& [name, site] : *sites) {
      const toml::table* table = site.as_table();
      if (table == nullptr) {
        reader.Fail(site.source(), "sites." + std::string(name.str()) + " 应是表：写成 [sites." +
                                       std::string(name.str()) + "]");
        return std::nullopt;
      }
      if (!reader.Site(std::string(name.str()), *table, config)) return std::nullopt;
    }
  }
  config.unknownKeys = reader.UnknownKeys();
  // toml++ keeps keys in order of their names; the file's order is the order people wrote.
  std::stable_sort(config.sites.begin(), config.sites.end(), [&](const auto& a, const auto& b) {
    // Every name in config.sites was taken from this table, so both look-ups find a node.
    const auto* x = root["sites"][a.name].node();
    const auto* y = root["sites"][b.name].node();
    const auto& p = x->source().begin;
    const auto& q = y->source().begin;
    // The column decides between sites on the same line, which inline tables make possible.
    return p.line != q.line ? p.line < q.line : p.column < q.column;
  });
  return config;
}

// Prints the error itself, so a caller that gets nothing back need not say it again. An empty
// `configFile` means the default path.
std::optional<SiteConfig> LoadSiteConfigFor(const std::string& configFile, Console& console) {
  const fs::path path = configFile.empty() ? DefaultSiteConfigPath() : PathFromUtf8(configFile);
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
  // S_IROTH asks about reading by other users. The check is made only if at least one site names a
  // password file.
  if (namesPasswordFile) WarnIfReadable(config->path, S_IROTH, "写明了密码文件的配置文件", console);
  return config;
}

// The scheme separator alone decides: "blog" is a name, anything containing "://" is an address,
// and a bare host name counts as a name.
bool IsSiteName(const std::string& a) { return !a.empty() && a.find("://") == std::string::npos; }

// `given` tells whether an option was on the command line, which then wins over the file. A
// setting missing from the file leaves the option at the value it already has.
void ApplySiteEntry(const SiteEntry& entry, const std::function<bool(const char*)>& given,
                    PublishOptions& options) {
  options.site.site = entry.address;
  auto take = [&](const char* option, const std::optional<std::string>& value, std::string& out) {
    if (value && !given(option)) out = *value;
  };
  // The target's type is left open, so any option field that can be assigned an int will do.
  auto takeNumber = [&](const char* option, const std::optional<int>& value, auto& out) {
    if (value && !given(option)) out = *value;
  };
  take("--admin-dir", entry.adminDir, options.site.adminDir);
  take("--account", entry.account, options.site.account);
  take("--password-file", entry.passwordFile, options.site.passwordFile);
  take("--category", entry.category, options.category);
  take("--dir", entry.folder, options.folder);
  take("--pattern", entry.pattern, options.pattern);
  take("--keywords", entry.keywords, options.keywords);
  take("--source", entry.source, options.source);
  takeNumber("--threads", entry.threads, options.threads);
  takeNumber("--sessions", entry.sessions, options.sessions);
  takeNumber("--interval", entry.intervalMs, options.intervalMs);
  // The first test asks whether the file has the setting, not whether it is true, so follow_links
  // = false is applied too.
  if (entry.followLinks && !given("--follow-links")) options.followLinks = *entry.followLinks;
  // Asks about the negative switch: --no-update-changed on the command line outranks
  // update_changed = true in the file.
  if (entry.updateChanged && !given("--no-update-changed")) {
    options.updateChanged = *entry.updateChanged;
  }
}

}  // namespace qv::cli
