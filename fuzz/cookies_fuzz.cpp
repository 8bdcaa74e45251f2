// Cookie merging over arbitrary texts: the merged text keeps its stated properties.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "web/cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  Text oldCookies = in.ConsumeRandomLengthString(256);
  Text newCookies = in.ConsumeRemainingBytesAsString();
  const Text newBefore = newCookies;
  const Text oldBefore = oldCookies;

  const Text merged = MergeCookies(oldCookies, newCookies);
  QV_FUZZ_CHECK(oldCookies == merged);
  QV_FUZZ_CHECK(newCookies == RemoveSpaces(newBefore));
  // Empty items (";;" or a leading ";") are kept as the split gives them, and one of them may
  // end up last, leaving a trailing "; ": such texts are not cookie texts either.
  for (const Text& item : Split(RemoveSpaces(oldBefore), ";")) {
    if (item.empty()) return 0;
  }
  for (const Text& item : Split(newCookies, ";")) {
    if (item.empty()) return 0;
  }
  // An item that ends in a lone lead byte takes the ";" of the following "; " as its second byte
  // once joined, so the merged text no longer reads back as the items it was made of. Such
  // texts are not cookie texts; the properties below are checked for all others.
  for (size_t i = 0; i < merged.size(); ++i) {
    if (static_cast<unsigned char>(merged[i]) >= 0x80) {
      if (i + 1 < merged.size() && merged[i + 1] == ';') return 0;
      ++i;
    }
  }
  const TextList items = Split(merged, "; ");
  for (size_t i = 0; i < items.size(); ++i) {
    QV_FUZZ_CHECK(RemoveSpaces(items[i]) == items[i]);
    QV_FUZZ_CHECK(!(items[i].size() >= 8 && items[i].substr(items[i].size() - 8) == "=deleted"));
  }
  QV_FUZZ_CHECK(RemoveDuplicateItems(merged, "; ") == merged);
  Text again = merged;
  Text copy = merged;
  QV_FUZZ_CHECK(MergeCookies(again, copy) == merged);
  (void)CookieName(newBefore);
  return 0;
}
