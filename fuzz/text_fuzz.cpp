// Text primitives and URL/header routines over arbitrary bytes: defined results and invariants.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "text/text.h"

namespace {

// Marks the offsets where a character begins, reading a byte of 0x80 or above as the first of a
// pair. It must walk from the front, since a second byte can look like a first one. "a", 0xB0,
// 0xA1, "b" gives true, true, false, true, and a final false for the end offset. A high byte in
// last place counts as one character.
std::vector<bool> CharacterStarts(std::string_view t) {
  std::vector<bool> starts(t.size() + 1, false);
  for (size_t i = 0; i < t.size();) {
    starts[i] = true;
    i += (static_cast<unsigned char>(t[i]) >= 0x80 && i + 1 < t.size()) ? 2 : 1;
  }
  return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  const long long a = in.ConsumeIntegral<long long>();
  const long long b = in.ConsumeIntegral<long long>();
  const bool flag = in.ConsumeBool();
  const std::string s = in.ConsumeRandomLengthString(8);
  const std::string t = in.ConsumeRemainingBytesAsString();
  // Going through c_str() ends both views at the first NUL, so results are held against the text
  // before it although the functions receive the full strings.
  const std::string_view tc(t.c_str());
  const std::string_view sc(s.c_str());

  QV_FUZZ_CHECK(static_cast<size_t>(Length(t)) == tc.size());
  QV_FUZZ_CHECK(Left(t, a).size() <= tc.size());
  QV_FUZZ_CHECK(Right(t, a).size() <= tc.size());
  const Text mid = Middle(t, a, b);
  // Positions count from 1: a = 2 with a three-byte result compares against tc.substr(1, 3). The
  // empty case is tested first, so a wild a never reaches substr unless something was returned.
  QV_FUZZ_CHECK(mid.empty() || tc.substr(static_cast<size_t>(a - 1), mid.size()) == mid);

  const int f = Find(t, s, a, flag);
  if (f != -1 && !sc.empty()) {
    QV_FUZZ_CHECK(f >= 1 && static_cast<size_t>(f) - 1 + sc.size() <= tc.size());
    // A hit on the second byte of a pair would match half of one character, so it is rejected even
    // where the bytes agree.
    QV_FUZZ_CHECK(CharacterStarts(tc)[static_cast<size_t>(f - 1)]);
    QV_FUZZ_CHECK(flag || tc.substr(static_cast<size_t>(f - 1), sc.size()) == sc);
    // A start of 1 or less sets no lower bound on the result.
    QV_FUZZ_CHECK(a <= 1 || f >= a);
  }
  const int last = FindLast(t, s);
  QV_FUZZ_CHECK(last == -1 || tc.substr(static_cast<size_t>(last - 1), sc.size()) == sc);

  const TextList items = Split(t, s);
  if (!tc.empty() && !sc.empty()) {
    const Text joined = Join(items, s);
    // Split may drop one empty item at the end: "a,b," can come back as "a,b", which equals the
    // subject once the separator is added again.
    QV_FUZZ_CHECK(joined == tc || joined + std::string(sc) == tc);
  }
  const Text trimmed = Trim(t);
  QV_FUZZ_CHECK(Trim(trimmed) == trimmed && tc.find(trimmed) != std::string_view::npos);
  QV_FUZZ_CHECK(RemoveSpaces(t).size() <= tc.size());
  QV_FUZZ_CHECK(Replace(t, s, s, true) == tc);
  (void)Replace(t, s, "x", flag);
  QV_FUZZ_CHECK(ToLower(ToUpper(t)) == ToLower(t));
  (void)ToInteger(t);
  (void)TextBetween(t, s, sc.substr(0, sc.size() / 2), a, flag);
  (void)TextLeftOf(t, s, a, flag);
  (void)TextAfterFirstColon(t);
  (void)NormaliseHeaderNames(t);
  (void)UrlHost(t, flag, a & 1);
  (void)UrlPort(t);
  QV_FUZZ_CHECK(!UrlPath(t).empty());
  return 0;
}
