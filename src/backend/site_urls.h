// The backend's own URLs as the page readers and the after-save chains edit them: the tasks of a
// task_do.php URL, query arguments, and which relative URLs are followed at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// The value of a query argument of a URL; nothing when it is absent.
std::optional<std::string> QueryValue(std::string_view url, std::string_view name);

// An id or count as the site writes it in a query or a field: digits only, at most 18 of them.
std::optional<long long> IdNumber(std::string_view text);

// Whether `url` names the admin directory's `script` relatively ("script?..."), in printable
// ASCII: nothing else is ever followed (no other host, no other directory, no other page).
bool IsScriptUrl(std::string_view url, std::string_view script);

// `url` with its dopost and nextdo arguments replaced by `tasks` (at least one).
std::string WithTasks(std::string_view url, const std::vector<std::string>& tasks);

// The task_do.php URL that runs one task for an article of a category.
std::string TaskUrl(long long typeId, long long aid, std::string_view task);

// "scheme://host:port" in lower case and the path without query or fragment, for telling whether
// an answer came from the URL that was asked.
std::pair<std::string, std::string> OriginAndPath(std::string_view url);

}  // namespace qv
