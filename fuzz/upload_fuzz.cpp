// The answers to an image upload: each gives either a usable address on the site or a reason,
// never both; an answer written the way a release writes it gives its address back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "backend/site_charset.h"
#include "backend/site_pages.h"
#include "fuzz_check.h"
#include "site_page.h"
#include "text/article_decoding.h"

namespace {

constexpr std::string_view kOrigin = "http://127.0.0.1:8088";

bool Usable(std::string_view url) {
  return !url.empty() && url.size() <= 1024 && std::none_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == ' ';
  }) && (url.front() == '/' || url.starts_with("http://") || url.starts_with("https://"));
}

void Check(const qv::UploadAnswer& answer, bool validText) {
  QV_FUZZ_CHECK(answer.url.empty() != answer.error.empty());
  if (!answer.url.empty()) QV_FUZZ_CHECK(Usable(answer.url));
  if (validText) QV_FUZZ_CHECK(qv::IsValidUtf8(answer.url) && qv::IsValidUtf8(answer.error));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  const bool gbk = in.ConsumeBool();
  const std::string raw = in.ConsumeRemainingBytesAsString();
  const std::string page = PageInCharset(raw, gbk);

  for (const UploadKind kind : {UploadKind::kBodyImage, UploadKind::kThumbnail}) {
    Check(ReadUploadAnswer(kind, page), true);
    if (raw != page) Check(ReadUploadAnswer(kind, raw), false);
  }
  Check(ReadImageDialogAnswer(page), true);
  const UploadAnswer json = ReadJsonUploadAnswer(page, kOrigin);
  Check(json, true);
  // Never an address on another site.
  const std::string absolute = json.url.starts_with("//") ? "http:" + json.url : json.url;
  if (absolute.starts_with("http")) {
    QV_FUZZ_CHECK(absolute.starts_with(kOrigin));
    QV_FUZZ_CHECK(absolute.size() == kOrigin.size() ||
                  std::string_view("/?#").find(absolute[kOrigin.size()]) != std::string_view::npos);
  }

  // The address as each release writes it.
  const std::string url =
      "/uploads/" + page.substr(0, std::min<size_t>(page.find_first_of("'\""), 300));
  if (Usable(url)) {
    const std::string ck =
        "<script type=\"text/javascript\">window.parent.CKEDITOR.tools.callFunction(1, '" + url +
        "', '');</script>";
    QV_FUZZ_CHECK(ReadUploadAnswer(UploadKind::kBodyImage, ck).url == url);
    const std::string cut =
        "<script language='javascript'>window.open('imagecut.php?f=picname&isupload=yes&file=" +
        url + "', 'popUpImagesWin', 'scrollbars=yes');</script>";
    QV_FUZZ_CHECK(ReadUploadAnswer(UploadKind::kThumbnail, cut).url == url);
    // (the reader takes the first "isupload=yes&file=" for the crop window's)
    if (url.find("isupload=yes&file=") != std::string::npos) return 0;
    const std::string set =
        "<script>window.parent.document.form1.picname.value='" + url + "';</script>";
    QV_FUZZ_CHECK(ReadUploadAnswer(UploadKind::kThumbnail, set).url == url);
  }
  return 0;
}
