// The options of quillvane-cli's commands, as the command line and the sites file give them.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace qv::cli {

// The options every command shares: the site and its log-in, the sites file and --json. The
// sites command takes only the last two.
struct SiteOptions {
  std::string site;
  std::string adminDir = "/dede/";
  std::string account;
  std::string passwordFile;
  bool json = false;
  std::string configFile;  // --config; empty: the default sites file
};

struct PublishOptions {
  SiteOptions site;
  std::string category;  // an id or a name
  std::string folder;
  std::string pattern = "*.txt";
  std::optional<int> count;
  int threads = 4;
  std::optional<int> sessions;
  std::string keywords;
  std::string source;
  int intervalMs = 0;
  int retries = 2;
  int timeoutSeconds = 15;  // a save's connect and stall limits
  std::string ledger;
  bool resend = false;
  // A file changed since the site accepted it updates its article in place; false: left alone.
  bool updateChanged = true;
  bool force = false;        // an update overwrites an article someone edited on the site since
  bool checkSite = false;    // status: read each published article's edit form on the site
  bool followLinks = false;  // read article files that are links out of the folder
  std::string report;
  bool updatePages = true;  // make the category and home pages after the run
};

inline constexpr int kMaxThreads = 64;
inline constexpr int kMaxSessions = 16;
inline constexpr int kMaxRetries = 10;
inline constexpr int kMaxIntervalMs = 3600 * 1000;
inline constexpr int kMaxTimeoutSeconds = 3600;

inline constexpr char kHelpHint[] =
    "用 quillvane-cli --help 或 quillvane-cli <命令> --help 查看用法";

// Adds the shared options to a command: --site, --admin-dir, --account and --password-file when
// it logs in, then --json and --config.
void AddSharedOptions(CLI::App& command, SiteOptions& options, bool logsIn);

}  // namespace qv::cli
