// The save's extra fields for an article's header and the answers of the two image uploads.
#include <gtest/gtest.h>

#include "backend/captured_answer.h"
#include "backend/forms.h"
#include "backend/image_uploads.h"
#include "text/codepage.h"

namespace qv {
namespace {

using testing::ReadCapturedAnswer;

// Sets the basic fields and leaves the optional details at their defaults, so whatever else a test
// finds in the form comes from the field it set itself.
ArticleFields Plain() {
  ArticleFields f;
  f.title = "T";
  f.source = "S";
  f.keywords = "K";
  f.typeId = 4;
  f.body = "<p>B</p>";
  f.pubdate = "2026-12-17 11:15:47";
  return f;
}

TEST(ArticleDetails, ExtraFieldsGoWhereTheBrowsersFormPutsThem) {
  ArticleFields f = Plain();
  f.shortTitle = "元数据短标题";
  // Each letter becomes a flags[] field of its own, in the order of the string: "hp" gives
  // flags[]=h and then flags[]=p.
  f.flags = "hp";
  f.tags = "标签一,标签二";
  f.weight = "5";
  f.picname = "/uploads/allimg/261217/1-26121G114480-L.jpg";
  f.writer = "本站编辑";
  f.description = "摘要&";
  const std::string enc = "%E5%85%83%E6%95%B0%E6%8D%AE%E7%9F%AD%E6%A0%87%E9%A2%98";
  // The whole string is compared, so order counts as much as content. Short title, flags, tags,
  // weight and picname go between title and source, and writer between source and keywords. The
  // "&" in the description must become %26, or it would start a new field; the space in the time
  // becomes "+".
  EXPECT_EQ(BuildArticleForm(f),
            "&channelid=1&dopost=save&title=T&shorttitle=" + enc +
                "&flags%5B%5D=h&flags%5B%5D=p"
                "&tags=%E6%A0%87%E7%AD%BE%E4%B8%80%2C%E6%A0%87%E7%AD%BE%E4%BA%8C&weight=5"
                "&picname=%2Fuploads%2Fallimg%2F261217%2F1-26121G114480-L.jpg&source=S"
                "&writer=%E6%9C%AC%E7%AB%99%E7%BC%96%E8%BE%91&keywords=K&typeid=4"
                "&description=%E6%91%98%E8%A6%81%26&remote=1&autolitpic=1&sptype=hand"
                "&body=%3Cp%3EB%3C%2Fp%3E&notpost=0&click=&pubdate=2026-12-17+11%3A15%3A47"
                "&ishtml=1");
}

TEST(ArticleDetails, ExtraFieldsTakeTheSitesCharset) {
  ArticleFields f = Plain();
  f.tags = "标签一,标签二";
  // The text is converted before it is percent-encoded, so each Chinese character gives two
  // escaped bytes in place of the three of UTF-8, while the comma stays %2C.
  const std::string form = BuildArticleForm(f, SiteCharset::kGbk);
  // The GBK bytes of capture 11's tags.
  EXPECT_NE(form.find("&tags=%B1%EA%C7%A9%D2%BB%2C%B1%EA%C7%A9%B6%FE&"), std::string::npos) << form;
}

TEST(ArticleDetails, NoDetailsSendTheFormAsBefore) {
  // Unset details are left out altogether and not sent empty. The description is the exception:
  // its field is there even without a value.
  const std::string form = BuildArticleForm(Plain());
  EXPECT_EQ(form,
            "&channelid=1&dopost=save&title=T&source=S&keywords=K&typeid=4&description=&remote=1"
            "&autolitpic=1&sptype=hand&body=%3Cp%3EB%3C%2Fp%3E&notpost=0&click="
            "&pubdate=2026-12-17+11%3A15%3A47&ishtml=1");
}

struct AnswerCase {
  const char* folder;
  const char* file;
  UploadKind kind;
  const char* url;
};

TEST(UploadAnswers, CapturedAnswersNameTheStoredImage) {
  const AnswerCase cases[] = {
      {"dedecms", "48-editor-image-upload.http", UploadKind::kBodyImage,
       "/uploads/allimg/261217/1-26121G11500N4.png"},
      {"dedecms", "47-litpic-upload.http", UploadKind::kThumbnail,
       "/uploads/allimg/261217/1-26121G114480-L.jpg"},
      {"dedecms-gbk", "10-litpic-upload.http", UploadKind::kThumbnail,
       "/uploads/allimg/261217/1-26121G11J10-L.jpg"},
  };
  for (const AnswerCase& c : cases) {
    const auto captured = ReadCapturedAnswer(c.folder, c.file);
    // No charset is passed along, so the GBK answer is read from its raw bytes just like the UTF-8
    // ones.
    const UploadAnswer answer = ReadUploadAnswer(c.kind, captured.body);
    EXPECT_EQ(answer.url, c.url) << c.file;
    EXPECT_EQ(answer.error, "") << c.file;
  }
}

TEST(UploadAnswers, RefusalsGiveTheSitesWords) {
  // An empty error in a row pins no wording: it stands either for an answer that gives an address
  // or for a refusal whose text may vary.
  const struct {
    UploadKind kind;
    const char* answer;
    const char* error;
  } cases[] = {
      {UploadKind::kThumbnail,
       "<script language='javascript'>alert('文件类型不正确！');</script>", "文件类型不正确！"},
      {UploadKind::kThumbnail,
       "<script>parent.document.form1.picname.value = '/uploads/allimg/1/a-L.jpg';</script>", ""},
      {UploadKind::kBodyImage,
       "<html><head><title>DedeCMS提示信息</title></head><body><script>"
       "var pgo=0;\ndocument.write(\"你没有选择上传的文件!\");</script></body></html>",
       "你没有选择上传的文件!"},
      {UploadKind::kBodyImage, "callFunction(2, 'javascript:alert(1) x', '')", ""},
      {UploadKind::kBodyImage, "", "网站没有给出图片地址"},
  };
  for (const auto& c : cases) {
    const UploadAnswer answer = ReadUploadAnswer(c.kind, c.answer);
    // Where no wording is pinned and no address came back, some message must still be there, so
    // that a failed upload never passes in silence.
    if (*c.error == '\0' && answer.url.empty()) {
      EXPECT_FALSE(answer.error.empty()) << c.answer;
    } else {
      // The site's words may be part of a longer message, so they are searched for and not
      // compared whole.
      EXPECT_NE(answer.error.find(c.error), std::string::npos) << c.answer << " -> " << answer.error;
    }
  }
  // Index 1 is the row with the picname script, so this line depends on the order of the table.
  // The address is taken from the value assigned in the script.
  EXPECT_EQ(ReadUploadAnswer(UploadKind::kThumbnail, cases[1].answer).url, "/uploads/allimg/1/a-L.jpg");
}

}  // namespace
}  // namespace qv
