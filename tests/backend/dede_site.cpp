/*
 * Starts the Python site as a child process and waits for its port, then reaches it over HTTP
 * through WebRequest, the program's own client. Articles reads the stored articles back as JSON,
 * pulls the values of each key into its own list and joins the lists by position. Texts travel as
 * Base64, so their exact bytes survive whatever charset they are in.
 */
#include "backend/dede_site.h"

#include <chrono>

#include "web/web_request.h"

namespace qv::testing {

DedeSite::DedeSite(std::vector<std::string> options) {
  // Chosen before the start, because the site is given its port on the command line.
  port_ = qv::test::FreeLoopbackPort();
  std::vector<std::string> argv = {"/usr/bin/python3", QV_SOURCE_DIR "/tools/dedecms_site.py",
                                   "--port",           std::to_string(port_),
                                   "--password",       kSitePassword};
  argv.insert(argv.end(), options.begin(), options.end());
  // A process that fails to start skips the wait of up to 15 seconds. Callers learn of either
  // failure from ok().
  ok_ = process_.Start(argv, dir_ / "site.log") &&
        qv::test::WaitForPort(port_, std::chrono::milliseconds(15000));
}

std::string DedeSite::Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string DedeSite::Get(const std::string& path) {
  // The options hold only a pointer to this text, so it has to live until the request returns.
  Text none;  // a cookie text, so the client cookie store stays out of it
  WebRequestOptions o;
  o.cookies = &none;
  return WebRequest(Address() + path, o);
}

std::string DedeSite::Post(const std::string& path, const std::string& json) {
  Text none;
  Text headers = "Content-Type: application/json";
  WebRequestOptions o;
  o.method = 1;
  o.body = json;
  o.cookies = &none;
  o.headers = &headers;
  return WebRequest(Address() + path, o);
}

std::vector<DedeSite::Stored> DedeSite::Articles() {
  const std::string json = Get("/_test/articles");
  const auto titles = JsonStrings(json, "title_b64");
  const auto sources = JsonStrings(json, "source_b64");
  const auto keywords = JsonStrings(json, "keywords_b64");
  const auto bodies = JsonStrings(json, "body_b64");
  const auto types = JsonIntegers(json, "typeid");
  // The titles decide how many articles there are. A shorter list leaves the remaining fields at
  // their defaults instead of being read past its end.
  std::vector<Stored> out(titles.size());
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].title = Base64Decode(titles[i]);
    if (i < sources.size()) out[i].source = Base64Decode(sources[i]);
    if (i < keywords.size()) out[i].keywords = Base64Decode(keywords[i]);
    if (i < bodies.size()) out[i].body = Base64Decode(bodies[i]);
    if (i < types.size()) out[i].typeId = types[i];
  }
  return out;
}

std::vector<std::string> JsonStrings(const std::string& json, const std::string& key) {
  std::vector<std::string> out;
  // Matches one space after the colon, the way Python's json module writes by default; compact
  // JSON would give no values.
  const std::string marker = "\"" + key + "\": \"";
  for (size_t at = json.find(marker); at != std::string::npos; at = json.find(marker, at)) {
    at += marker.size();
    const size_t end = json.find('"', at);
    if (end == std::string::npos) break;
    out.push_back(json.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<long long> JsonIntegers(const std::string& json, const std::string& key) {
  std::vector<long long> out;
  const std::string marker = "\"" + key + "\": ";
  for (size_t at = json.find(marker); at != std::string::npos; at = json.find(marker, at)) {
    at += marker.size();
    // Conversion stops at the first character after the number, so the cut need not be exact; 24
    // characters hold any 64-bit value with its sign.
    out.push_back(std::stoll(json.substr(at, 24)));
  }
  return out;
}

// Collects six bits per character and gives out a byte once eight are there. For "QUI=" the values
// 16 and 20 make 1044, which shifted right by 4 is 65, "A"; adding 8 leads to 66, "B". The "=" has
// no value and is skipped, and the two bits left over are dropped.
std::string Base64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace qv::testing
