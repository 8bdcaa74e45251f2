// RegexMatcher over arbitrary patterns, subjects and options: defined results, no crash, no hang.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "regex/regex_matcher.h"

// One input drives a whole matcher life: match, read, replace, then copy. The three strings are
// cut from the same bytes, so the fuzzer varies pattern and subject together.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  const uint8_t options = in.ConsumeIntegral<uint8_t>();
  const std::string pattern = in.ConsumeRandomLengthString(64);
  const std::string replacement = in.ConsumeRandomLengthString(16);
  const std::string subject = in.ConsumeRemainingBytesAsString();

  RegexMatcher m;
  const bool ok = m.Match(pattern, subject, options & 1, options & 2, options & 4, options & 8);
  const int count = m.GetMatchCount();
  // A failed match must leave no matches behind, while success with zero matches is accepted.
  QV_FUZZ_CHECK(count >= 0 && (ok || count == 0));
  QV_FUZZ_CHECK(m.GetSubMatchCount() >= 0);
  // With count 3, i runs from 0 to 4: five indexes for three matches, so out-of-range reads are
  // exercised too. The caps keep one input to at most 1000 submatch reads.
  for (int i = 0; i <= count + 1 && i < 50; ++i) {
    (void)m.GetMatchText(i);
    for (int g = 0; g <= m.GetSubMatchCount() + 1 && g < 20; ++g) (void)m.GetSubMatchText(i, g);
  }
  (void)m.ReplaceMatches(replacement);
  // The count was taken before ReplaceMatches, so the check on the copy also fails if replacing
  // altered the stored matches.
  const RegexMatcher copy(m);
  QV_FUZZ_CHECK(copy.GetMatchCount() == count);
  return 0;
}
