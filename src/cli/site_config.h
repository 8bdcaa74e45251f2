// The sites file of quillvane-cli (TOML): named sites, each with its address, log-in and the
// defaults of a publish run, so that `publish --site NAME` and `publish --all` need no long lines.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"

namespace qv::cli {

// One [sites.NAME] table. Paths are absolute: "~/" is the home folder, and a relative path is
// taken from the folder of the file.
struct SiteEntry {
  std::string name;
  std::string address;
  std::optional<std::string> adminDir;
  std::optional<std::string> account;
  std::optional<std::string> passwordFile;
  std::optional<std::string> category;  // an id or a name
  std::optional<std::string> folder;
  std::optional<std::string> pattern;
  std::optional<int> threads;
  std::optional<int> sessions;
  std::optional<int> intervalMs;
  std::optional<std::string> keywords;
  std::optional<std::string> source;
  std::optional<bool> followLinks;
  std::optional<bool> updateChanged;
};

struct SiteConfig {
  std::filesystem::path path;
  std::vector<SiteEntry> sites;  // in the order of the file
  // Keys the program does not know, as "file:line: 未知的键 sites.a.thread"; they are ignored.
  std::vector<std::string> unknownKeys;

  const SiteEntry* Find(const std::string& name) const;
};

// $XDG_CONFIG_HOME/quillvane/sites.toml, or ~/.config/quillvane/sites.toml; on Windows
// %APPDATA%\quillvane\sites.toml.
std::filesystem::path DefaultSiteConfigPath();

// Reads and checks the whole file. Nothing (and `error`, in Chinese) when it cannot be read, is no
// TOML, holds a value of the wrong kind or out of range, or holds a password.
std::optional<SiteConfig> LoadSiteConfig(const std::filesystem::path& path, std::string& error);

// The sites file of --config (the default one when `configFile` is empty), with what it holds
// that the program ignores said on stderr; nothing (and the reason on stderr) when it cannot be
// used.
std::optional<SiteConfig> LoadSiteConfigFor(const std::string& configFile, Console& console);

// True when `a` names a configured site rather than an address (an address has a scheme).
bool IsSiteName(const std::string& a);

// Fills in what `entry` gives for every option the command line left out; `given("--threads")`
// says whether the command line had that option.
void ApplySiteEntry(const SiteEntry& entry, const std::function<bool(const char*)>& given,
                    PublishOptions& options);

}  // namespace qv::cli
