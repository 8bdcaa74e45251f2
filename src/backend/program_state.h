// The program-wide state that lives from start-up to exit.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/site_charset.h"
#include "backend/site_release.h"
#include "text/text.h"
#include "workers/worker_pool.h"

namespace qv {

// What a log-in learnt of its site, made whole before it is shown and never changed after: every
// request of a send reads it without a lock, and one send never mixes two log-ins.
struct SiteOfSession {
  // The admin base URL the log-in used ("http://host:port/dede/", UTF-8): requests go there, not
  // to whatever the address box says meanwhile.
  std::string adminBase;
  // The charset the site spoke at the log-in; decides the bytes of every value sent.
  SiteCharset charset = SiteCharset::kUtf8;
  // What the site is, as its add-article form showed it at the log-in.
  SiteShape shape;
  // The categories of the add-article page: name (UTF-8, as listed) and id; an article's header
  // may name its category.
  std::vector<std::pair<std::string, long long>> categories;
};

struct ProgramState {
  // SiteCookies: the backend's cookies, read and replaced by the login and every publishing task.
  Text siteCookies;
  // The site's origin ("http://host:port", as UrlOrigin gives it), set by the log-in: SiteCookies
  // go to it alone and only its answers add to them. Empty before a log-in: no limit.
  std::string siteOrigin;
  // SiteCookiesLock: guards every read and replacement of siteCookies and siteOrigin. Never held
  // across an HTTP exchange or while touching a control or the article list.
  std::mutex siteCookiesLock;
  // PublishPool: created and stopped once per publishing run.
  WorkerPool publishPool;

  // The site of the latest log-in that succeeded; null before one, and while a log-in is under
  // way. Taken once per send (a pointer copy); what it points to never changes.
  std::shared_ptr<const SiteOfSession> Site() const {
    std::lock_guard lock(siteMutex_);
    return site_;
  }
  void SetSite(std::shared_ptr<const SiteOfSession> site) {
    std::lock_guard lock(siteMutex_);
    site_ = std::move(site);
  }

 private:
  mutable std::mutex siteMutex_;
  std::shared_ptr<const SiteOfSession> site_;
};

inline std::shared_ptr<const SiteOfSession> SiteOf(const ProgramState& state) {
  return state.Site();
}

}  // namespace qv
