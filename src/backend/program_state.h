// The program-wide state that lives from start-up to exit.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/site_charset.h"
#include "backend/site_release.h"
#include "text/text.h"
#include "workers/worker_pool.h"

namespace qv {

struct ProgramState {
  // SiteCookies: the backend's cookies, read and replaced by the login and every publishing task.
  Text siteCookies;
  // The site's origin ("http://host:port", as UrlOrigin gives it), set by the log-in: SiteCookies
  // go to it alone and only its answers add to them. Empty before a log-in: no limit.
  std::string siteOrigin;
  // The charset the site spoke at the latest log-in; decides the bytes of every value sent.
  SiteCharset siteCharset = SiteCharset::kUtf8;
  // The categories of the add-article page at the latest log-in: name (UTF-8, as listed) and id;
  // an article's header may name its category.
  std::vector<std::pair<std::string, long long>> categories;
  // What the site is, as its add-article form showed it at this session's log-in.
  SiteShape siteShape;
  // SiteCookiesLock: guards every read and replacement of siteCookies, siteOrigin, siteCharset,
  // categories and siteShape. Never held across an HTTP exchange or while touching a control or
  // the article list.
  std::mutex siteCookiesLock;
  // PublishPool: created and stopped once per publishing run.
  WorkerPool publishPool;
};

}  // namespace qv
