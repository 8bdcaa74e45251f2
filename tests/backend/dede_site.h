// Runs the DedeCMS test site (tools/dedecms_site.py) on a free loopback port for one test, and
// reads back what it stored through its /_test/ endpoints.
#pragma once

#include <string>
#include <vector>

#include "support/local_servers.h"

namespace qv::testing {

inline constexpr char kSitePassword[] = "Secret_1";

class DedeSite {
 public:
  // Extra command-line options of the site, e.g. {"--save-delay-ms", "200"}.
  explicit DedeSite(std::vector<std::string> options = {});
  bool ok() const { return ok_; }
  std::string Address() const;  // "http://127.0.0.1:<port>", as typed into 编辑框_域名
  int port() const { return port_; }

  std::string Get(const std::string& path);  // GET of a /_test/ endpoint; the body
  std::string Post(const std::string& path, const std::string& json);

  struct Stored {
    std::string title, source, keywords, body;  // exact bytes as stored
    long long typeId = 0;
  };
  std::vector<Stored> Articles();

 private:
  qv::test::TempDir dir_;
  qv::test::ChildProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

// Every string value of `key` in a JSON text, in order ("key": "value"; no escapes expected).
std::vector<std::string> JsonStrings(const std::string& json, const std::string& key);
std::vector<long long> JsonIntegers(const std::string& json, const std::string& key);
std::string Base64Decode(const std::string& text);

}  // namespace qv::testing
