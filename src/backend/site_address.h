// The backend's address and admin directory as a person means them, read the same way by the
// log-in and the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// "http://host:port/dede/": every page name is appended to it. Spaces around both parts are
// dropped, an address without a scheme gets "http://", a trailing "/" of the address goes and the
// directory gets its leading and trailing "/", so exactly one "/" separates the parts. Nothing
// when the address is empty or names a scheme other than http or https (nothing may be sent).
std::optional<std::string> AdminBaseUrl(std::string_view address, std::string_view directory);

// The scheme and host part ("http://host:port") of a URL made by AdminBaseUrl.
std::string SiteOrigin(std::string_view baseUrl);

// `reference` (an address from a page: absolute, "/rooted" or relative) resolved against the page
// at `pageUrl`, with "." and ".." segments taken out.
std::string ResolveUrl(std::string_view pageUrl, std::string_view reference);

}  // namespace qv
