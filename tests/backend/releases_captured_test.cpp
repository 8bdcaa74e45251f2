// What each DedeCMS release answered on a real install (tests/tools/fixtures/dedecms-releases/),
// read the way the program reads it: the shape of its add form, its upload answers, its log-in
// refusals and its home page maker's form. Also answers no release gives.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "backend/captured_answer.h"
#include "backend/image_uploads.h"
#include "backend/outcome.h"
#include "backend/site_charset.h"
#include "backend/site_release.h"
#include "backend/site_updates.h"
#include "text/article_decoding.h"

namespace qv {
namespace {

using testing::ReadCapturedAnswer;

// Runs the charset detection on the headers and body together, then converts the body, so the
// parsers below get UTF-8 and can be checked against the Chinese literals here whatever charset a
// capture was stored in.
std::string CapturedUtf8(std::string_view folder, std::string_view file) {
  const auto answer = ReadCapturedAnswer(folder, file);
  return SiteAnswerToUtf8(answer.body, DetectSiteCharset(answer.headers, answer.body));
}

// Each row pairs a captured add form with the two facts the upload code depends on: which editor
// dialect the body images use, and whether the thumbnail travels in a field of its own or inside
// the save. The 5.7 captures share one answer; v5.8.1 and v5.6 each differ from it.
TEST(SiteShape, EachReleasesAddFormTellsItsEditorAndThumbnail) {
  const struct {
    const char* folder;
    const char* file;
    ImageEditor editor;
    ThumbnailWay thumbnail;
  } cases[] = {
      {"dedecms", "08-add-article-form.http", ImageEditor::kCkEditorCallback,
       ThumbnailWay::kPicname},
      {"dedecms-gbk", "05-catalog-do-addArchives-follow.http", ImageEditor::kCkEditorCallback,
       ThumbnailWay::kPicname},
      {"dedecms-releases/V5.7.80", "04-add-article-form.http", ImageEditor::kCkEditorCallback,
       ThumbnailWay::kPicname},
      {"dedecms-releases/v5.7", "04-add-article-form.http", ImageEditor::kCkEditorCallback,
       ThumbnailWay::kPicname},
      {"dedecms-releases/v5.8.1", "04-add-article-form.http", ImageEditor::kCkEditorJson,
       ThumbnailWay::kInline},
      {"dedecms-releases/v5.6", "04-add-article-form.http", ImageEditor::kFckEditor,
       ThumbnailWay::kPicname},
  };
  for (const auto& c : cases) {
    const SiteShape shape = ReadSiteShape(CapturedUtf8(c.folder, c.file));
    // Checked apart from the shape itself: read says the page was an add form at all, while editor
    // and thumbnail may still be unknown on a page that was read.
    EXPECT_TRUE(shape.read) << c.folder;
    EXPECT_EQ(shape.editor, c.editor) << c.folder;
    EXPECT_EQ(shape.thumbnail, c.thumbnail) << c.folder;
  }
  // The upload page is kept as the form gives it, relative to its directory and with the trailing
  // question mark, ready for a query to be added.
  EXPECT_EQ(ReadSiteShape(CapturedUtf8("dedecms-releases/v5.8.1", "04-add-article-form.http"))
                .uploadPage,
            "dialog/select_images_post.php?");
  // A page that is no add form says nothing about the site.
  EXPECT_FALSE(ReadSiteShape(CapturedUtf8("dedecms-releases/v5.6", "14c-captcha-login-page.http")).read);
  // An editor upload address out of the admin directory is never taken.
  const SiteShape elsewhere = ReadSiteShape(
      "<input name='title'><select name='typeid'></select><textarea name='body'></textarea>"
      "<script>CKEDITOR.replace('body',{filebrowserImageUploadUrl:'../../x/select_images_post.php?'"
      "});</script>");
  // Dropping the address does not drop the editor: the CKEDITOR.replace call still names the
  // dialect, and only uploadPage stays empty because '../../x/' climbs out of the admin directory.
  EXPECT_EQ(elsewhere.editor, ImageEditor::kCkEditorCallback);
  EXPECT_EQ(elsewhere.uploadPage, "");
}

// The form has the title, category and body fields of an add form, but its body is a hidden input
// beside an editable div and its file input is called cover, so neither the editor nor the
// thumbnail way can be told.
TEST(SiteShape, AnAddFormOfNoKnownShapeSaysSo) {
  const SiteShape shape = ReadSiteShape(
      "<form name='form1'><input name='title'><select name='typeid'></select>"
      "<div id='body' contenteditable></div><input type='hidden' name='body'>"
      "<input type='file' name='cover'></form>");
  EXPECT_TRUE(shape.read);
  EXPECT_EQ(shape.editor, ImageEditor::kUnknown);
  EXPECT_EQ(shape.thumbnail, ThumbnailWay::kUnknown);
  // The text must name both unknown parts, since a user sees this wording rather than the enum
  // values.
  EXPECT_EQ(SiteShapeText(shape), "编辑器不认识，缩略图字段不认识");
  EXPECT_EQ(SiteShapeText(ReadSiteShape(CapturedUtf8("dedecms-releases/v5.8.1",
                                                     "04-add-article-form.http"))),
            "编辑器 CKEditor 4，缩略图随文章保存（litpic_b64）");
}

TEST(ReleaseUploads, CapturedAnswersNameTheStoredImage) {
  // The second argument is the site's own address, against which a returned address is judged.
  // This answer's path starts at the site root and comes back as it was, without the host put in
  // front.
  EXPECT_EQ(ReadJsonUploadAnswer(CapturedUtf8("dedecms-releases/v5.8.1", "12-editor-image-upload.http"),
                                 "http://127.0.0.1:8091")
                .url,
            "/uploads/allimg/261218/1-26121PR6211G.png");
  EXPECT_EQ(ReadImageDialogAnswer(CapturedUtf8("dedecms-releases/v5.6", "12b-editor-image-upload.http"))
                .url,
            "/uploads/allimg/261218/1_261218082625_1.png");
  // These two share the callback answer, so one reader serves both. Only the folder is compared,
  // which leaves the stored file name free to differ between the captures.
  for (const char* release : {"V5.7.80", "v5.7"}) {
    const std::string folder = std::string("dedecms-releases/") + release;
    EXPECT_TRUE(ReadUploadAnswer(UploadKind::kBodyImage,
                                 CapturedUtf8(folder, "12-editor-image-upload.http"))
                    .url.starts_with("/uploads/allimg/261218/"))
        << release;
  }
  // v5.8.1 is absent because its thumbnail goes inside the save, as the add form table shows, so
  // there is no separate thumbnail answer to read.
  for (const char* release : {"V5.7.80", "v5.7", "v5.6"}) {
    const std::string folder = std::string("dedecms-releases/") + release;
    EXPECT_TRUE(ReadUploadAnswer(UploadKind::kThumbnail, CapturedUtf8(folder, "13-litpic-upload.http"))
                    .url.ends_with("-L.jpg"))
        << release;
  }
}

TEST(ReleaseUploads, JsonAnswersThatGiveNoUsableImage) {
  const std::string site = "http://127.0.0.1:8091";
  const struct {
    const char* answer;
    const char* url;
    const char* error;  // the start of the reason
  } cases[] = {
      {"<html><head><title>500</title></head><body>Fatal error</body></html>", "",
       "这个网站的图片上传页面不认识：应答不是 JSON（500）"},
      {"", "", "这个网站的图片上传页面不认识：应答不是 JSON"},
      {"[\"/uploads/a.png\"]", "", "这个网站的图片上传页面不认识：应答不是 JSON"},
      {"<script>document.write(\"<div style='height:130px'>\");document.write(\"你没有选择上传的文件!\");"
       "</script>",
       "", "你没有选择上传的文件!"},
      {"{\"uploaded\":1,\"fileName\":\"a.png\"}", "", "网站没有给出图片地址"},
      {"{\"uploaded\":0,\"error\":{\"message\":\"文件太大了\"}}", "", "文件太大了"},
      {"{\"url\":\"http:\\/\\/images.example.com\\/a.png\",\"uploaded\":1}", "",
       "网站给出的图片地址在别的网站，未采用：http://images.example.com/a.png"},
      {"{\"url\":\"//images.example.com/a.png\",\"uploaded\":1}", "",
       "网站给出的图片地址在别的网站，未采用：//images.example.com/a.png"},
      {"{\"url\":\"http://127.0.0.1:8091/uploads/a.png\",\"uploaded\":1}",
       "http://127.0.0.1:8091/uploads/a.png", ""},
      {"{\"url\":\"javascript:alert(1)\",\"uploaded\":1}", "", "网站给出的图片地址无法使用"},
      {"{\"url\":42,\"uploaded\":1}", "", "网站没有给出图片地址"},
  };
  for (const auto& c : cases) {
    const UploadAnswer answer = ReadJsonUploadAnswer(c.answer, site);
    EXPECT_EQ(answer.url, c.url) << c.answer;
    // An empty expected error matches any text here, so for the accepted row this line proves
    // nothing; the next check covers it.
    EXPECT_TRUE(answer.error.starts_with(c.error)) << c.answer << " -> " << answer.error;
    // Exactly one of address and reason is set. The accepted row has an address, so its error must
    // be empty; a refused row must give a reason, never a silent failure.
    EXPECT_EQ(answer.url.empty(), !answer.error.empty()) << c.answer;
  }
}

// A refused address is quoted in the reason at most 120 bytes long, never cut inside a character:
// a broken character would reach the run log and the ledger's line.
TEST(ReleaseUploads, AQuotedAddressIsCutBetweenCharacters) {
  // Each character is three bytes in UTF-8, so the 150 bytes built here pass the limit, and a
  // plain cut at byte 120 would split a character in both cases.
  std::string chinese;
  for (int i = 0; i < 50; ++i) chinese += "图";
  const std::string site = "http://127.0.0.1:8091";
  // In the first case 1 + 39 * 3 = 118 bytes fit and a 40th character would make 121. In the
  // second the prefix is 17 bytes, so 17 + 34 * 3 = 119 fit and one more would make 122.
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {"a" + chinese, "网站给出的图片地址无法使用：a" + chinese.substr(0, 39 * 3)},
      {"http://x.example/" + chinese,
       "网站给出的图片地址在别的网站，未采用：http://x.example/" + chinese.substr(0, 34 * 3)},
  };
  for (const auto& c : cases) {
    const UploadAnswer answer = ReadJsonUploadAnswer("{\"url\":\"" + c.url + "\"}", site);
    EXPECT_EQ(answer.url, "");
    EXPECT_EQ(answer.error, c.error);
    EXPECT_TRUE(IsValidUtf8(answer.error));
  }
}

TEST(ReleaseUploads, ImageDialogAnswersThatGiveNoImage) {
  // Without the imghtml textarea the page is not recognised as an upload answer, and its title is
  // quoted in brackets to help tell what came back.
  EXPECT_EQ(ReadImageDialogAnswer("<html><title>插入图片</title><form name='form1'></form></html>").error,
            "这个网站的图片上传页面不认识：没有上传后的图片 HTML（插入图片）");
  // An empty imghtml is a different failure: the page is the expected one, but it holds no image
  // address.
  EXPECT_EQ(ReadImageDialogAnswer("<textarea name='imghtml'></textarea>").error, "网站没有给出图片地址");
  // The textarea holds escaped markup, so the entities must be decoded before the img tag and its
  // src can be found.
  EXPECT_EQ(ReadImageDialogAnswer("<textarea name=\"imghtml\">&lt;img src=&quot;/uploads/b.gif&quot; "
                                  "/&gt;</textarea>")
                .url,
            "/uploads/b.gif");
  EXPECT_EQ(
      ReadImageDialogAnswer("<script>document.write(\"<div style='height:130px'>\");"
                            "document.write(\"你所上传的图片类型不在许可列表\");</script>")
          .error,
      "你所上传的图片类型不在许可列表");
}

// The reason beside "登录失败！" for a captured refusal.
std::string Reason(std::string_view folder, std::string_view file) {
  const auto answer = ReadCapturedAnswer(folder, file);
  // Only the status and the final address are filled in. Every capture is judged as if the
  // exchange had ended on the same log-in page, so differences between the results come from the
  // answers themselves.
  ExchangeReport report;
  report.status = answer.status;
  report.effectiveUrl = "http://127.0.0.1:8093/dede/login.php";
  return LoginFailureReason(answer.body, answer.headers, report,
                            DetectSiteCharset(answer.headers, answer.body), report.effectiveUrl, {});
}

TEST(ReleaseLogIn, EachReleasesRefusalGivesItsOwnWords) {
  const struct {
    const char* folder;
    const char* file;
    const char* reason;
  } cases[] = {
      {"dedecms-releases/V5.7.80", "03-login-bad-password.http", "后台回答：你的密码错误!"},
      // A message page that calls itself gb2312 in UTF-8 bytes (the header says utf-8).
      {"dedecms-releases/v5.7", "03-login-bad-password.http", "后台回答：你的密码错误!"},
      {"dedecms-releases/v5.8.1", "03-login-bad-password.http", "后台回答：你的密码错误!"},
      {"dedecms-releases/v5.8.1", "14e-captcha-login-wrong-code.http", "后台回答：验证码不正确!"},
      // The log-in page again behind an alert(): the alert, not the page's greeting.
      {"dedecms-releases/v5.6", "03-login-bad-password.http", "后台回答：你的密码错误!"},
      {"dedecms-releases/v5.6", "14e-captcha-login-wrong-code.http", "后台回答：验证码不正确!"},
  };
  // The whole reason is compared, so leftover markup or page text around the site's words fails
  // the row.
  for (const auto& c : cases) EXPECT_EQ(Reason(c.folder, c.file), c.reason) << c.folder << c.file;
}

TEST(ReleaseLogIn, AnAlertWithoutTextIsNoReason) {
  const auto page = ReadCapturedAnswer("dedecms-releases/v5.6", "14c-captcha-login-page.http");
  ExchangeReport report;
  report.status = 200;
  report.effectiveUrl = "http://127.0.0.1:8093/dede/login.php";
  // The alerts are put in front of a real log-in page, as v5.6 does when it refuses. Empty quotes,
  // a blank-padded empty string and no argument at all must each fall through to the general
  // reason instead of giving an empty quotation.
  for (const std::string alert : {"<script>alert(\"\");</script>", "<script>alert( '' )</script>",
                                  "<script>alert();</script>"}) {
    EXPECT_EQ(LoginFailureReason(alert + page.body, "Content-Type: text/html; charset=utf-8", report,
                                 SiteCharset::kUtf8, report.effectiveUrl, {}),
              "后台又显示了登录页，没有说明原因")
        << alert;
  }
}

TEST(ReleaseHomePage, EachReleasesFormAndOneNoReleaseHas) {
  for (const char* release : {"V5.7.80", "v5.7", "v5.8.1"}) {
    const auto form = ParseHomePageForm(
        CapturedUtf8(std::string("dedecms-releases/") + release, "07-makehtml-homepage-form.http"));
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(form) << release;
    // These forms let the user choose the mode, and the captures have the dynamic one chosen, so
    // isStatic is false here because of the form's state and not because a field is absent.
    EXPECT_TRUE(form->hasMode) << release;
    EXPECT_FALSE(form->isStatic) << release;
    EXPECT_TRUE(form->unknownFields.empty()) << release;
  }
  const auto old = ParseHomePageForm(CapturedUtf8("dedecms-releases/v5.6", "07-makehtml-homepage-form.http"));
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->hasMode);
  EXPECT_TRUE(old->isStatic) << "a maker without showmod only makes static pages";
  EXPECT_TRUE(old->hasSubmit);
  EXPECT_EQ(old->templet, "default/index.htm");
  EXPECT_TRUE(old->unknownFields.empty());

  // The templet and position inputs are known, and the view button is not reported although no
  // release has it, so only makeall and lang remain.
  const auto unknown = ParseHomePageForm(
      "<form><input name=\"templet\" value=\"a.htm\"><input name=\"position\" value=\"../index.html\">"
      "<input type=\"checkbox\" name=\"makeall\" value=\"1\"><select name=\"lang\"></select>"
      "<input type=\"button\" name=\"view\" value=\"预览\"></form>");
  ASSERT_TRUE(unknown);
  // The vector comparison also fixes the order: names are listed as they appear in the form,
  // across input and select elements.
  EXPECT_EQ(unknown->unknownFields, (std::vector<std::string>{"makeall", "lang"}));
}

}  // namespace
}  // namespace qv
