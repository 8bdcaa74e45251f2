// The client cookie store: one process-wide libcurl cookie jar. Only a WebRequest given no cookie
// text reads and fills it; the login reads and clears it for its site. Safe from any thread.
#pragma once

#include <string_view>

#include "text/text.h"

namespace qv {

// The cookies the store would send to "http://" + host + "/", as name=value items joined by
// "; " (HttpOnly ones included; secure ones, other paths and expired ones not).
Text ReadStoreCookies(std::string_view host);

// Deletes what the store holds for the site's host and for its base domain: first, name by name
// in the order ReadStoreCookies gives them, the host's cookie and then the base domain's; then
// every other cookie of either domain (other paths, secure ones).
void ClearSiteCookies(std::string_view site);

}  // namespace qv
