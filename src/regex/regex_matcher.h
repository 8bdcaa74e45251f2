// One regular expression over one text, with numbered matches and sub-matches (both from 1).
//
// Syntax and matching are ECMAScript-like (PCRE2 in UTF mode): by default letters match without
// regard to case, "^" and "$" also match at line breaks, every match is found left to right
// without overlaps, and "." never matches "\r" or "\n". Patterns, subjects and every text handed
// out are code page 936 texts; matching works on characters, so a Chinese character is one
// character for "." and every quantifier and is never cut. \d, \w and \b are ASCII-only.
//
// Nothing throws: an invalid pattern gives false from Match, a count of 0 and empty texts. An
// object belongs to one thread at a time; copies are independent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace qv {

class RegexMatcher {
 public:
  RegexMatcher();
  // The copy shares the compiled pattern and holds its own copy of the subject and matches.
  RegexMatcher(const RegexMatcher& other);
  RegexMatcher& operator=(const RegexMatcher& other);
  virtual ~RegexMatcher();

  // Runs the pattern over the subject and keeps the matches (one at most when global is false).
  // With quoteMarker, every "#引号" in the pattern stands for a double quote. True when the
  // pattern compiled and ran, also with no match.
  virtual bool Match(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
                     bool multiline = true, bool global = true, bool quoteMarker = false);
  // The pattern of the last Match (after the quote marker was applied); empty before any.
  virtual Text GetPattern() const;
  // The kept subject with the kept matches replaced. The replacement may use $1..$99, $&, $`,
  // $' and $$ as ECMAScript defines them. Empty when the last Match failed or there was none.
  virtual Text ReplaceMatches(std::string_view replacement) const;
  virtual int GetMatchCount() const;
  // Empty text for a number out of range.
  virtual Text GetMatchText(long long matchNumber) const;
  // Empty text for a number out of range or a group that took no part in the match.
  virtual Text GetSubMatchText(long long matchNumber, long long subMatchNumber) const;
  // The number of groups of the pattern; 0 without a match.
  virtual int GetSubMatchCount() const;

 private:
  struct Compiled;

  // Group `group` (0: the whole match) of match `match` (from 0) in subject_; empty when unset.
  std::string_view Group(size_t match, size_t group) const;

  bool matched_ = false;  // a Match has been made
  Text pattern_;
  std::shared_ptr<const Compiled> compiled_;  // null when the pattern did not compile
  std::string subject_;                       // UTF-8
  bool hasMatches_ = false;                   // the last Match ran to the end
  size_t groups_ = 0;
  std::vector<size_t> offsets_;  // (groups_ + 1) * 2 per match
};

}  // namespace qv
