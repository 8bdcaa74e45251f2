/*
 * Takes apart and rebuilds the backend's URLs as plain text, without decoding or encoding percent
 * escapes. The chains read a task URL with QueryValue and IdNumber, build the next one with
 * WithTasks or TaskUrl, and let IsScriptUrl decide whether a jump is followed. The functions share
 * no state.
 */
#include "backend/site_urls.h"

#include <algorithm>

#include "text/ascii.h"

namespace qv {

// The length limit comes first: 18 nines still fit in a long long, so the sum cannot overflow.
// Signs and spaces are refused.
std::optional<long long> IdNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The first match wins. In "?typeid=3&aid", aid gives an empty text, while an absent name gives
// nothing.
std::optional<std::string> QueryValue(std::string_view url, std::string_view name) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    // The last pair has no '&', so amp + 1 would pass the end; remove_prefix must not exceed the
    // size.
    query.remove_prefix(std::min(amp + 1, query.size()));
  }
  return std::nullopt;
}

// "task_do.php?aid=1" passes for task_do.php; "task_do.php" alone or with a directory in front
// does not.
bool IsScriptUrl(std::string_view url, std::string_view script) {
  if (url.size() > 2048 || !url.starts_with(script) || url.size() <= script.size() ||
      url[script.size()] != '?') {
    return false;
  }
  return std::all_of(url.begin(), url.end(), [](char c) {
    return c > ' ' && c < 0x7F && c != '\'' && c != '"' && c != '<' && c != '>' && c != '\\';
  });
}

// Other arguments keep their order and come first. `tasks` must not be empty, as front() is read;
// a single task leaves nextdo empty.
std::string WithTasks(std::string_view url, const std::vector<std::string>& tasks) {
  const size_t q = url.find('?');
  std::string out(url.substr(0, q));
  char sep = '?';
  if (q != std::string_view::npos) {
    std::string_view query = url.substr(q + 1);
    while (!query.empty()) {
      const size_t amp = std::min(query.find('&'), query.size());
      const std::string_view pair = query.substr(0, amp);
      if (!pair.starts_with("dopost=") && !pair.starts_with("nextdo=") && !pair.empty()) {
        out += sep;
        out += pair;
        sep = '&';
      }
      query.remove_prefix(std::min(amp + 1, query.size()));
    }
  }
  out += sep;
  out += "dopost=" + tasks.front() + "&nextdo=";
  for (size_t i = 1; i < tasks.size(); ++i) out += (i > 1 ? "," : "") + tasks[i];
  return out;
}

std::string TaskUrl(long long typeId, long long aid, std::string_view task) {
  return "task_do.php?typeid=" + std::to_string(typeId) + "&aid=" + std::to_string(aid) +
         "&dopost=" + std::string(task) + "&nextdo=";
}

std::pair<std::string, std::string> OriginAndPath(std::string_view url) {
  // A missing mark is npos, the largest value, so min picks whichever mark exists or keeps the
  // whole text.
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::string origin(url.substr(0, slash));
  for (char& c : origin) c = LowerAscii(c);
  std::string path =
      slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
  return {std::move(origin), std::move(path)};
}

}  // namespace qv
