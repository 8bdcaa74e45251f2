/*
 * Runs a regular expression with ECMAScript-like rules over ANSI text by way of PCRE2, and reads
 * out or replaces what it found. Match converts pattern and subject to UTF-8 and records every
 * match as byte offsets into subject_. The getters and ReplaceMatches work from those offsets and
 * convert their results back to ANSI, so they depend on the latest Match. After a failed Match
 * they give nothing, except that the pattern can still be read.
 */
#include "regex/regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <climits>

#include "text/codepage.h"

namespace qv {

// Owns the PCRE2 code and frees it once. It cannot be copied, as two owners would free the same
// code; copied matchers share it instead.
struct RegexMatcher::Compiled {
  explicit Compiled(pcre2_code* c) : code(c) {}
  ~Compiled() { pcre2_code_free(code); }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  pcre2_code* code;
};

namespace {

// Marks both offsets of a group that took no part in the match; a group that matched empty text
// has two equal real offsets.
constexpr size_t kUnset = static_cast<size_t>(-1);

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using MatchData =
    std::unique_ptr<pcre2_match_data, Deleter<pcre2_match_data, pcre2_match_data_free>>;
using MatchContext =
    std::unique_ptr<pcre2_match_context, Deleter<pcre2_match_context, pcre2_match_context_free>>;
using CompileContext = std::unique_ptr<pcre2_compile_context,
                                       Deleter<pcre2_compile_context, pcre2_compile_context_free>>;
using JitStack = std::unique_ptr<pcre2_jit_stack, Deleter<pcre2_jit_stack, pcre2_jit_stack_free>>;

// The offset just past the character that starts at `at` (UTF-8).
size_t NextCharacter(const std::string& s, size_t at) {
  // Skipping continuation bytes keeps the next search on a character boundary, which PCRE2 relies
  // on with its UTF check off. A three-byte character at 5 gives 8; at the end of the text the
  // result is size + 1, which ends the loop in Match.
  ++at;
  while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  return at;
}

int ToInt(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

}  // namespace

RegexMatcher::RegexMatcher() = default;
RegexMatcher::RegexMatcher(const RegexMatcher& other) = default;
RegexMatcher& RegexMatcher::operator=(const RegexMatcher& other) = default;
RegexMatcher::~RegexMatcher() = default;

bool RegexMatcher::Match(std::string_view pattern, std::string_view subject, bool caseSensitive,
                         bool multiline, bool global, bool quoteMarker) {
  // Old results are dropped before anything can fail, so each early return below leaves zero
  // matches.
  matched_ = true;
  compiled_.reset();
  hasMatches_ = false;
  groups_ = 0;
  offsets_.clear();
  pattern_ = quoteMarker ? Replace(pattern, kQuoteMarker, "\"", true) : BytesToText(pattern);
  subject_ = AnsiToUtf8(subject);

  // Both texts come out of our own 936 decoder, which only writes well-formed UTF-8, so PCRE2's
  // validation (repeated on every call otherwise, ruinous for a global match) is skipped.
  const std::string p = AnsiToUtf8(pattern_);
  uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_NEVER_BACKSLASH_C | PCRE2_ALT_BSUX |
                     PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  // ECMAScript's "$" without multi-line matches only at the very end.
  options |= multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;

  CompileContext compileContext(pcre2_compile_context_create(nullptr));
  if (!compileContext) return false;
  // "\r", "\n" and "\r\n" are line breaks: "." matches none of them, "^" and "$" see all.
  pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_ANYCRLF);
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), options,
                                   &error, &errorOffset, compileContext.get());
  if (code == nullptr) return false;
  // From here the code has an owner, so the early returns free it.
  auto compiled = std::make_shared<const Compiled>(code);
  // A failed JIT compile is no error: pcre2_match then interprets the pattern.
  const bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);

  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  MatchContext context(pcre2_match_context_create(nullptr));
  if (!data || !context) return false;
  // Lazy groups over long pages need more than the JIT's default 32 KiB stack; the interpreter
  // takes over if even this runs out.
  JitStack stack;
  if (jit) {
    stack.reset(pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr));
    if (stack) pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
  }

  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject_.data());
  const size_t length = subject_.size();
  const size_t pairs = static_cast<size_t>(captures) + 1;
  // Gathered here and moved to offsets_ only at the end, so an error after several matches leaves
  // none of them behind.
  std::vector<size_t> offsets;
  size_t start = 0;
  // The end itself is searched too, for empty matches: "a*" on "b" matches at 0 and at 1.
  while (start <= length) {
    int rc = pcre2_match(code, s, length, start, PCRE2_NO_UTF_CHECK, data.get(), context.get());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, s, length, start, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data.get(),
                       context.get());
    }
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return false;  // a limit was hit: no result, as for a failed execution
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    for (size_t g = 0; g < pairs; ++g) {
      // rc is one more than the highest group that was set. If only the first of three groups
      // matched, rc is 2 and groups 2 and 3 are stored as unset.
      const bool set = g < static_cast<size_t>(rc) && ov[2 * g] != PCRE2_UNSET;
      offsets.push_back(set ? ov[2 * g] : kUnset);
      offsets.push_back(set ? ov[2 * g + 1] : kUnset);
    }
    if (!global) break;
    // As in ECMAScript: after an empty match the next search starts one character later.
    size_t next = ov[1];
    // The search must move forward or the loop would not end. An empty match at 4 found from 2
    // continues after the character at 4; a match ending at or before `start` continues one
    // character after `start`.
    if (ov[1] <= ov[0] || next <= start)
      next = NextCharacter(subject_, next > start ? next : start);
    start = next;
  }

  compiled_ = std::move(compiled);
  groups_ = captures;
  offsets_ = std::move(offsets);
  // Also set when nothing matched, which lets ReplaceMatches tell that from a failed Match.
  hasMatches_ = true;
  return true;
}

// Both indexes count from 0 and must be in range, as nothing is checked here. With two groups a
// match takes six entries, so match 1, group 2 starts at (1 * 3 + 2) * 2 = 10. The view points
// into subject_ and does not outlive the next Match.
std::string_view RegexMatcher::Group(size_t match, size_t group) const {
  const size_t at = (match * (groups_ + 1) + group) * 2;
  const size_t begin = offsets_[at];
  const size_t end = offsets_[at + 1];
  if (begin == kUnset || end < begin) return {};
  return std::string_view(subject_).substr(begin, end - begin);
}

Text RegexMatcher::GetPattern() const { return matched_ ? pattern_ : Text(); }

int RegexMatcher::GetMatchCount() const { return ToInt(offsets_.size() / ((groups_ + 1) * 2)); }

Text RegexMatcher::GetMatchText(long long matchNumber) const {
  if (matchNumber < 1 || matchNumber > GetMatchCount()) return {};
  return Utf8ToAnsi(Group(static_cast<size_t>(matchNumber - 1), 0));
}

// Numbers count from 1. A group that took no part gives empty text, just like one that matched
// nothing.
Text RegexMatcher::GetSubMatchText(long long matchNumber, long long subMatchNumber) const {
  if (matchNumber < 1 || matchNumber > GetMatchCount()) return {};
  if (subMatchNumber < 1 || static_cast<unsigned long long>(subMatchNumber) > groups_) return {};
  return Utf8ToAnsi(
      Group(static_cast<size_t>(matchNumber - 1), static_cast<size_t>(subMatchNumber)));
}

// Without a match this is 0, even if the pattern has groups.
int RegexMatcher::GetSubMatchCount() const { return GetMatchCount() > 0 ? ToInt(groups_) : 0; }

Text RegexMatcher::ReplaceMatches(std::string_view replacement) const {
  // A failed Match gives empty text; one that found nothing gives back the subject.
  if (!hasMatches_) return {};
  const std::string rep = AnsiToUtf8(replacement);
  const std::string_view subject(subject_);
  const size_t count = static_cast<size_t>(GetMatchCount());
  std::string out;
  out.reserve(subject.size());
  size_t done = 0;
  for (size_t m = 0; m < count; ++m) {
    const size_t at = m * (groups_ + 1) * 2;
    // Clamping keeps done <= begin <= end, so the lengths below cannot wrap around and no text
    // between matches is copied twice.
    const size_t begin = offsets_[at] < done ? done : offsets_[at];
    const size_t end = offsets_[at + 1] < begin ? begin : offsets_[at + 1];
    out.append(subject.substr(done, begin - done));
    for (size_t i = 0; i < rep.size(); ++i) {
      const char c = rep[i];
      if (c != '$' || i + 1 >= rep.size()) {
        out += c;
        continue;
      }
      const char d = rep[i + 1];
      if (d == '$') {
        out += '$';
        ++i;
      } else if (d == '&') {
        out.append(Group(m, 0));
        ++i;
      } else if (d == '`') {
        out.append(subject.substr(0, begin));
        ++i;
      } else if (d == '\'') {
        out.append(subject.substr(end));
        ++i;
      } else if (d >= '0' && d <= '9') {
        // Two digits when they name a group, else one digit when it does, else a plain "$".
        const size_t one = static_cast<size_t>(d - '0');
        const bool hasTwo = i + 2 < rep.size() && rep[i + 2] >= '0' && rep[i + 2] <= '9';
        const size_t two = hasTwo ? one * 10 + static_cast<size_t>(rep[i + 2] - '0') : 0;
        // With 12 groups "$12" is group 12; with 3 it is group 1 followed by "2"; with none it
        // stays "$12".
        if (hasTwo && two >= 1 && two <= groups_) {
          out.append(Group(m, two));
          i += 2;
        } else if (one >= 1 && one <= groups_) {
          out.append(Group(m, one));
          ++i;
        } else {
          // Only the "$" is used up, so the next turn copies the digit as plain text.
          out += '$';
        }
      } else {
        out += '$';
      }
    }
    done = end;
  }
  out.append(subject.substr(done));
  return Utf8ToAnsi(out);
}

}  // namespace qv
