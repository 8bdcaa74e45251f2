// The readers of what a site answers: its charset, its bytes read in that charset, the backend's
// message, the log-in page test and the save outcome. Defined results and their stated bounds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "backend/outcome.h"
#include "backend/site_charset.h"
#include "fuzz_check.h"
#include "text/article_decoding.h"
#include "text/codepage.h"

namespace {

size_t Characters(std::string_view utf8) {
  size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  const bool accepted = in.ConsumeBool();
  ExchangeReport report;
  report.failure = static_cast<TransferFailure>(in.ConsumeIntegralInRange<int>(0, 7));
  report.status = in.ConsumeIntegral<long>();
  report.timeoutSeconds = in.ConsumeIntegral<int>();
  report.effectiveUrl = in.ConsumeRandomLengthString(64);
  report.location = in.ConsumeRandomLengthString(64);
  report.detail = in.ConsumeRandomLengthString(64);
  const std::string headers = in.ConsumeRandomLengthString(512);
  const Bytes body = in.ConsumeRemainingBytesAsString();

  const SiteCharset charset = DetectSiteCharset(headers, body);
  for (const SiteCharset cs : {SiteCharset::kUtf8, SiteCharset::kGbk}) {
    const std::string utf8 = SiteAnswerToUtf8(body, cs);
    QV_FUZZ_CHECK(IsValidUtf8(utf8));
    QV_FUZZ_CHECK(utf8.find('\0') == std::string::npos);
    const Text ansi = SiteAnswerToAnsi(body, cs);
    QV_FUZZ_CHECK(ansi.find('\0') == std::string::npos);
    if (cs == SiteCharset::kUtf8) QV_FUZZ_CHECK(ansi == Utf8ToAnsi(BytesToText(body)));

    const std::string message = BackendMessage(utf8);
    QV_FUZZ_CHECK(IsValidUtf8(message));
    QV_FUZZ_CHECK(Characters(message) <= 200);
    (void)IsLoginPage(utf8);
  }
  // The readers promise to take any bytes, not only what the decoders give them.
  QV_FUZZ_CHECK(IsValidUtf8(BackendMessage(body)));
  (void)IsLoginPage(body);

  const Outcome outcome = ClassifySaveAnswer(accepted, body, report, charset);
  QV_FUZZ_CHECK((outcome.kind == OutcomeKind::kAccepted) == accepted);
  QV_FUZZ_CHECK(IsValidUtf8(outcome.message));
  QV_FUZZ_CHECK(Characters(outcome.message) <= 200);
  const std::string text = OutcomeText(outcome);
  QV_FUZZ_CHECK(IsValidUtf8(text) && !text.empty());
  return 0;
}
