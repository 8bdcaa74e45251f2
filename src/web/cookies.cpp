#include "web/cookies.h"

#include <string>
#include <unordered_set>

namespace qv {

Text MergeCookies(Text& oldCookies, Text& newCookies) {
  oldCookies = RemoveSpaces(oldCookies);
  newCookies = RemoveSpaces(newCookies);

  // The new cookies first, in the server's order; then each old cookie whose name is not taken
  // yet (so a new cookie replaces an old one, and of several old ones only the first stays).
  TextList list = Split(newCookies, ";");
  std::unordered_set<Text> names;
  for (const Text& item : list) names.insert(CookieName(item));
  for (Text& item : Split(oldCookies, ";")) {
    if (names.insert(CookieName(item)).second) list.push_back(std::move(item));
  }

  // A server deletes a cookie by setting it to "deleted": the new item has already displaced the
  // old one by name, and now goes itself.
  static constexpr std::string_view kDeleted = "=deleted";
  Text out;
  for (const Text& item : list) {
    if (item.size() >= kDeleted.size() &&
        std::string_view(item).substr(item.size() - kDeleted.size()) == kDeleted) {
      continue;
    }
    out += item;
    out += "; ";
  }
  if (!out.empty()) out.resize(out.size() - 2);
  out = RemoveDuplicateItems(out, "; ");
  oldCookies = out;
  return out;
}

Text CookieName(std::string_view item) {
  const int equals = Find(item, "=");
  return Trim(equals == -1 ? Text(item) : Left(item, equals - 1));
}

Text RemoveDuplicateItems(std::string_view text, std::string_view separator) {
  TextList kept;
  std::unordered_set<std::string_view> seen;
  const TextList items = Split(text, separator);
  for (const Text& item : items) {
    if (seen.insert(item).second) kept.push_back(item);
  }
  return Join(kept, separator);
}

}  // namespace qv
