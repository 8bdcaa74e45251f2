// The article import: the file search by pattern in one folder, titles from file names, and the
// routine that appends one article-list row per file not listed yet.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/article_list.h"

namespace qv {

// Lets the window handle its waiting events; called after every file found. May be empty.
using PumpEvents = std::function<void()>;

// Matches a file name against a wildcard pattern: "*" stands for any run of characters (also
// none), "?" for exactly one character; every other character stands for itself, ASCII letters
// compared without regard to case. Characters are UTF-8 sequences; a byte that starts no valid
// sequence counts as one character of its own. The pattern is taken whole: "*.txt;*.htm" is one
// pattern, and an empty pattern matches nothing.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Why a file-name pattern cannot be used (Chinese, UTF-8); nothing when it can. Refused: an empty
// pattern, one with a path separator (a pattern names files directly in the folder) or a control
// character, and one with "[" or "]": these are no wildcards here, and a pattern that holds them
// was almost always meant as a character class, which would silently match nothing.
std::optional<std::string> PatternProblem(std::string_view pattern);

// Empties `files`, then fills it with the paths of the entries directly in `folder` whose names
// match `pattern`, by name (letters without regard to case, then byte order), and gives their
// number. Directories are
// passed over, as are pipes, sockets and devices (reading one could block a publishing task).
// Each path is the folder with one trailing separator added when it has none, then the name; an
// empty folder searches the current directory and gives bare names. A folder that cannot be read
// or is not a directory gives nothing. Calls `pump` after every file found.
int FindFiles(const std::filesystem::path& folder, std::string_view pattern,
              std::vector<std::filesystem::path>& files, const PumpEvents& pump = {});

// The file name of a path without its extension, as bytes of the path. The file name is the part
// after the last separator ("/"; on Windows also "\"); a name ending in a separator gives the empty
// text. The extension starts at the name's last dot, unless a space or a separator comes anywhere
// after that dot, in which case there is none.
std::string TitleFromPath(std::string_view path);

// `bytes` as valid UTF-8: each byte that starts no valid sequence becomes U+FFFD.
std::string DisplayUtf8(std::string_view bytes);

// The title a file gives itself (UTF-8), nothing when it gives none. May be empty. `path` is as
// column 2 holds it (PathCellText).
using TitleOfFile = std::function<std::optional<std::string>(const std::string& path)>;

// Appends one row (number, title, path; status empty) per file that FindFiles finds and whose path
// column 2 does not hold yet (exact, case-sensitive comparison), then renumbers the list. The
// title is the one `titleOf` gives, else the file's name (its bytes read by DecodeNameBytes).
// Gives the number of rows added.
int ImportArticles(const std::filesystem::path& folder, std::string_view pattern, ArticleList& list,
                   const PumpEvents& pump = {}, const TitleOfFile& titleOf = {});

}  // namespace qv
