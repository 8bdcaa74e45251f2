#include "web/cookie_store.h"

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "web/cookies.h"
#include "web/exchange.h"
#include "web/store_lease.h"
#include "web/web_testing.h"

namespace qv {
namespace {

struct Store {
  std::mutex use;  // one store user at a time
  std::mutex data[CURL_LOCK_DATA_LAST];
  CURLSH* share = nullptr;
};

void LockData(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Store*>(user)->data[data].lock();
}

void UnlockData(CURL*, curl_lock_data data, void* user) {
  static_cast<Store*>(user)->data[data].unlock();
}

Store& TheStore() {
  // Lives as long as the process: a detached worker may still hold a lease while main returns.
  static Store* store = [] {
    web_detail::EnsureCurlReady();
    auto* s = new Store;
    s->share = curl_share_init();
    if (s->share) {
      curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, LockData);
      curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, UnlockData);
      curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
      curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    return s;
  }();
  return *store;
}

// One cookie as libcurl lists it.
struct StoredCookie {
  std::string domainField;  // as listed: "#HttpOnly_" prefix and leading dot included
  std::string domain;       // lower case, without prefix and leading dot
  bool tailmatch = false;
  std::string path;
  bool secure = false;
  long long expires = 0;
  std::string name;
  std::string value;
  bool httpOnly = false;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// An easy handle attached to the store, for listing and editing it.
class StoreHandle {
 public:
  explicit StoreHandle(CURLSH* share) : easy_(share ? curl_easy_init() : nullptr) {
    if (easy_) curl_easy_setopt(easy_, CURLOPT_SHARE, share);
  }
  ~StoreHandle() {
    if (easy_) curl_easy_cleanup(easy_);
  }
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;
  explicit operator bool() const { return easy_ != nullptr; }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    curl_slist* list = nullptr;
    if (easy_ && curl_easy_getinfo(easy_, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
      for (curl_slist* e = list; e; e = e->next) lines.emplace_back(e->data);
    }
    curl_slist_free_all(list);
    return lines;
  }

  std::vector<StoredCookie> Cookies() const {
    std::vector<StoredCookie> cookies;
    const long long now = static_cast<long long>(std::time(nullptr));
    for (const auto& line : Lines()) {
      std::vector<std::string> f = SplitTabs(line);
      if (f.size() < 7) continue;
      StoredCookie c;
      c.domainField = f[0];
      std::string_view d = f[0];
      constexpr std::string_view kHttpOnly = "#HttpOnly_";
      if (d.substr(0, kHttpOnly.size()) == kHttpOnly) {
        c.httpOnly = true;
        d.remove_prefix(kHttpOnly.size());
      }
      if (!d.empty() && d.front() == '.') d.remove_prefix(1);
      c.domain = Lower(d);
      c.tailmatch = f[1] == "TRUE";
      c.path = f[2];
      c.secure = f[3] == "TRUE";
      c.expires = std::strtoll(f[4].c_str(), nullptr, 10);
      c.name = f[5];
      c.value = f[6];
      if (c.expires != 0 && c.expires < now) continue;  // deleted, not yet swept by libcurl
      cookies.push_back(std::move(c));
    }
    return cookies;
  }

  void Add(const std::string& line) const {
    if (easy_) curl_easy_setopt(easy_, CURLOPT_COOKIELIST, line.c_str());
  }

  // Replaces the cookie by an expired one with the same domain, path and name: libcurl's way of
  // deleting a single cookie.
  void Delete(const StoredCookie& c) const {
    Add(c.domainField + "\t" + (c.tailmatch ? "TRUE" : "FALSE") + "\t" + c.path + "\t" +
        (c.secure ? "TRUE" : "FALSE") + "\t1\t" + c.name + "\tdeleted");
  }

 private:
  CURL* easy_;
};

// Would the store send this cookie to "http://" + host + "/"?
bool SentToHostRoot(const StoredCookie& c, const std::string& host) {
  bool domainMatches = c.domain == host || (c.tailmatch && host.size() > c.domain.size() &&
                                            host.compare(host.size() - c.domain.size(),
                                                         c.domain.size(), c.domain) == 0 &&
                                            host[host.size() - c.domain.size() - 1] == '.');
  return domainMatches && c.path == "/" && !c.secure;
}

Text ReadLocked(const StoreHandle& handle, std::string_view hostIn) {
  const std::string host = Lower(BytesToText(hostIn));
  Text plain, withHttpOnly;
  for (const auto& c : handle.Cookies()) {
    if (!SentToHostRoot(c, host)) continue;
    Text item = c.name + "=" + c.value;
    if (!c.httpOnly) plain += (plain.empty() ? "" : "; ") + item;
    withHttpOnly += (withHttpOnly.empty() ? "" : "; ") + item;
  }
  // The read that includes HttpOnly cookies comes first and wins by name.
  return MergeCookies(plain, withHttpOnly);
}

}  // namespace

Text ReadStoreCookies(std::string_view host) {
  web_detail::StoreLease lease;
  StoreHandle handle(lease.share());
  if (!handle) return {};
  return ReadLocked(handle, host);
}

void ClearSiteCookies(std::string_view site) {
  const std::string host = UrlHost(site);
  const std::string base = UrlHost(site, true);
  web_detail::StoreLease lease;
  StoreHandle handle(lease.share());
  if (!handle) return;

  const Text cookies = ReadLocked(handle, host);
  for (const Text& item : Split(cookies, ";")) {
    const Text name = CookieName(item);
    for (const std::string* domain : {&host, &base}) {
      for (const auto& c : handle.Cookies()) {
        if (c.name == name && c.domain == *domain) handle.Delete(c);
      }
    }
  }
  // Whatever the read above does not show (other paths, secure cookies) goes as well: the
  // login's first request must find the site's part of the store empty.
  for (const auto& c : handle.Cookies()) {
    if (c.domain == host || c.domain == base) handle.Delete(c);
  }
}

namespace web_detail {

StoreLease::StoreLease() : lock_(TheStore().use), share_(TheStore().share) {}

}  // namespace web_detail

namespace web_testing {

void AddStoreCookie(const std::string& line) {
  web_detail::StoreLease lease;
  StoreHandle handle(lease.share());
  handle.Add(line);
}

std::vector<std::string> StoreCookieLines() {
  web_detail::StoreLease lease;
  StoreHandle handle(lease.share());
  return handle.Lines();
}

void ClearStore() {
  web_detail::StoreLease lease;
  StoreHandle handle(lease.share());
  handle.Add("ALL");
}

}  // namespace web_testing
}  // namespace qv
