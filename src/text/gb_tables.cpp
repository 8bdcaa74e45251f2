/*
 * Holds the two GB18030 lookups that need a search: a linear scan over the pairs beyond the BMP,
 * and a binary search over the sorted runs of four-byte sequences. Both give 0 for no character.
 */
#include "text/gb_tables.h"

#include <algorithm>

namespace qv::gb {

char32_t Gb18030PairBeyondBmp(unsigned lead, unsigned trail) {
  const uint16_t bytes = static_cast<uint16_t>(lead << 8 | trail);
  const tables::PairBeyondBmp* const end =
      tables::kGb18030PairBeyondBmp + tables::kGb18030PairBeyondBmpCount;
  const auto* found =
      std::find_if(tables::kGb18030PairBeyondBmp, end,
                   [bytes](const tables::PairBeyondBmp& p) { return p.bytes == bytes; });
  return found == end ? 0 : found->cp;
}

char32_t Gb18030FourByteToUnicode(uint32_t index) {
  const tables::FourByteRun* const begin = tables::kGb18030FourByteRuns;
  const tables::FourByteRun* const end = begin + tables::kGb18030FourByteRunCount;
  // The last run that starts at or before `index`.
  const auto* after = std::upper_bound(
      begin, end, index, [](uint32_t i, const tables::FourByteRun& run) { return i < run.index; });
  if (after == begin) return 0;
  const tables::FourByteRun& run = *(after - 1);
  // The 0 must be tested first, or a refused sequence would come out as its offset in the run;
  // otherwise a sequence 5 after the run's start is first + 5.
  return run.first == 0 ? 0 : run.first + (index - run.index);
}

}  // namespace qv::gb
