/*
 * Turns the site address and admin directory a person typed into one base URL, and resolves links
 * found on the site's pages against the page they came from. AdminBaseUrl gives a URL that ends in
 * "/", the form SiteOrigin and ResolveUrl can take apart at "://" and the first slash after it.
 * ResolveUrl builds on SiteOrigin for the host part and normalises only the path. No state is kept
 * between calls.
 */
#include "backend/site_address.h"

#include <vector>

namespace qv {
namespace {

// The result is a view into the caller's text, so that text must outlive it. Each pass takes one
// blank of either kind, so mixed runs go too.
std::string_view TrimSpaces(std::string_view s) {
  // ASCII blanks and the full-width space U+3000 (E3 80 80) that Chinese input methods type.
  for (;;) {
    if (!s.empty() &&
        (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
      s.remove_prefix(1);
    } else if (s.substr(0, 3) == "\xE3\x80\x80") {
      s.remove_prefix(3);
    } else {
      break;
    }
  }
  // The size test must come before the substr: with fewer than three bytes, size() - 3 would wrap
  // round and substr would throw.
  for (;;) {
    if (!s.empty() &&
        (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
      s.remove_suffix(1);
    } else if (s.size() >= 3 && s.substr(s.size() - 3) == "\xE3\x80\x80") {
      s.remove_suffix(3);
    } else {
      break;
    }
  }
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of `s` when it starts with "scheme://", lower-cased; empty when it has none.
std::string SchemeOf(std::string_view s) {
  const size_t sep = s.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  for (size_t i = 0; i < sep; ++i) {
    if (!IsSchemeChar(s[i], i == 0)) return {};
  }
  std::string scheme;
  for (size_t i = 0; i < sep; ++i) scheme.push_back(Lower(s[i]));
  return scheme;
}

// Takes "." and ".." segments out of an absolute path ("/a/b/../c" -> "/a/c").
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> parts;
  // Starts after the leading "/", which the path must have. Empty segments are dropped, so "/a//b"
  // gives "/a/b".
  size_t pos = 1;
  const bool trailingSlash = !path.empty() && path.back() == '/';
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view part = path.substr(pos, next - pos);
    if (part == "..") {
      // At the root there is nothing to pop, so "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (part != "." && !part.empty()) {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  // A final dot segment names a directory, so "/a/b/.." gives "/a/" and not "/a".
  const bool endsInDots = path.size() >= 2 && (path.ends_with("/.") || path.ends_with("/.."));
  if (out.empty() || trailingSlash || endsInDots) out += '/';
  return out;
}

}  // namespace

std::optional<std::string> AdminBaseUrl(std::string_view address, std::string_view directory) {
  address = TrimSpaces(address);
  directory = TrimSpaces(directory);
  if (address.empty()) return std::nullopt;
  std::string base;
  const std::string scheme = SchemeOf(address);
  if (scheme.empty()) {
    // "localhost:8080" would read as a scheme "localhost" in a URL parser; a person means a host.
    if (address.find("://") != std::string_view::npos) return std::nullopt;
    base = "http://";
    base += address;
  } else if (scheme == "http" || scheme == "https") {
    base = scheme;
    base += address.substr(scheme.size());
  } else {
    return std::nullopt;
  }
  if (base.size() <= SchemeOf(base).size() + 3) return std::nullopt;  // "http://" alone
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.size() <= SchemeOf(base).size() + 3) return std::nullopt;
  while (!directory.empty() && directory.front() == '/') directory.remove_prefix(1);
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  base += '/';
  if (!directory.empty()) {
    base += directory;
    base += '/';
  }
  return base;
}

std::string SiteOrigin(std::string_view baseUrl) {
  const size_t sep = baseUrl.find("://");
  if (sep == std::string_view::npos) return std::string(baseUrl);
  const size_t slash = baseUrl.find('/', sep + 3);
  // Without a slash after the host, the count is npos and the whole URL is the origin.
  return std::string(baseUrl.substr(0, slash));
}

std::string ResolveUrl(std::string_view pageUrl, std::string_view reference) {
  reference = TrimSpaces(reference);
  if (!SchemeOf(reference).empty()) return std::string(reference);
  const std::string origin = SiteOrigin(pageUrl);
  if (reference.starts_with("//")) {
    const size_t sep = origin.find("://");
    return origin.substr(0, sep + 1) + std::string(reference);
  }
  // The query of the reference stays as it is; only the path is normalised.
  const size_t queryAt = reference.find_first_of("?#");
  const std::string_view refPath = reference.substr(0, queryAt);
  const std::string_view refQuery =
      queryAt == std::string_view::npos ? std::string_view() : reference.substr(queryAt);
  std::string path;
  if (refPath.starts_with('/')) {
    path = refPath;
  } else {
    std::string_view pagePath = std::string_view(pageUrl).substr(origin.size());
    pagePath = pagePath.substr(0, pagePath.find_first_of("?#"));
    if (pagePath.empty()) pagePath = "/";
    // Keeps the page's folder: from "/dede/a.php", "../x.html" becomes "/dede/../x.html" and
    // finally "/x.html".
    path = std::string(pagePath.substr(0, pagePath.rfind('/') + 1));
    if (refPath.empty()) {
      // A reference of only a query or fragment stays on the page itself: "?p=2" on
      // "/dede/list.php?p=1" gives "/dede/list.php?p=2".
      path = std::string(pagePath);
    } else {
      path += refPath;
    }
  }
  return origin + RemoveDotSegments(path) + std::string(refQuery);
}

}  // namespace qv
