// What the page readers make of markup the captured pages do not show: references beyond the few
// each reader used to decode, quoting and case as browsers take them, markup inside scripts.
#include "backend/site_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Each row pairs a page with the UTF-8 message read from it, taken from a title in the first row
// and from a paragraph in the others. The reference &copy decodes without its semicolon, while a
// name that is not known stays exactly as typed.
TEST(SitePages, MessagesDecodeEveryReference) {
  struct Case {
    std::string page;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"<title>保存失败&mdash;栏目&laquo;新闻&raquo;&hellip;</title>", "保存失败—栏目«新闻»…"},
      {"<p>&ldquo;标题&rdquo;不能为空 &copy 2026</p>", "\u201C标题\u201D不能为空 © 2026"},
      {"<p>&#150;&#x2014;&#0;</p>", "\u2013\u2014?"},
      {"<p>a &unknown; b</p>", "a &unknown; b"},
  };
  for (const Case& c : cases) EXPECT_EQ(BackendMessage(c.page), c.message) << c.page;
}

// The frame's name is unquoted here, and &#38; and &#x26; are both character 38, the ampersand.
// The bare ampersand before nextdo is kept as it stands.
TEST(SitePages, TaskFrameSourceDecodedAsABrowserDoes) {
  EXPECT_EQ(AfterSaveTaskUrl("<iframe name=stafrm src=\"task_do.php?typeid=3&#38;aid=2&#x26;"
                             "dopost=makeprenext&nextdo=\"></iframe>"),
            "task_do.php?typeid=3&aid=2&dopost=makeprenext&nextdo=");
  // A frame written by a script is no frame of the page.
  EXPECT_EQ(AfterSaveTaskUrl("<script>var s = \"<iframe name='stafrm' src='task_do.php?aid=1'>\";"
                             "</script>"),
            "");
}

TEST(SitePages, CategoryTreeWhateverTheQuotes) {
  // The bytes E2 94 80 are one box-drawing dash, U+2500, and the number of them before a name
  // gives its depth.
  const std::string page =
      "<SELECT NAME=\"typeid\"><option value=\"0\">请选择</option>"
      "<OPTION value=\"1\">新闻</OPTION><option value=2>\xE2\x94\x80国内</option>"
      "<option value='3'>\xE2\x94\x80\xE2\x94\x80北京</option></SELECT>"
      "<select name='other'><option value='9'>x</option></select>";
  // Pairs of category id and parent id, with 0 for a top category. No dash puts 1 at the top, one
  // dash puts 2 under 1, two dashes put 3 under 2. Option 0 and the options of the other select
  // are left out.
  const std::vector<std::pair<long long, long long>> expected = {{1, 0}, {2, 1}, {3, 2}};
  EXPECT_EQ(CategoryParents(page), expected);
}

TEST(SitePages, HomePageFormValuesDecoded) {
  const auto form = ParseHomePageForm(
      "<input name='templet' value='default/index&#46;htm'>"
      "<input name=\"position\" value=\"../index.html?a=1&amp;b=2\">"
      "<input type=radio name=showmod value=1 CHECKED>");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->templet, "default/index.htm");
  EXPECT_EQ(form->position, "../index.html?a=1&b=2");
  // A bare CHECKED in capitals, with no value of its own, is enough to make showmod 1 the chosen
  // mode.
  EXPECT_TRUE(form->isStatic);
}

TEST(SitePages, EditFormFieldsDecodedAndBoundedByTheForm) {
  // The text of a textarea is no markup, so the </form> inside body does not end the form and its
  // tags stay as text, while its references are decoded. The input after the real </form> is left
  // out.
  const auto form = ParseEditForm(
      "<form name='form1' action='article_edit.php'>"
      "<input name='title' value='a&hellip;b&nbsp;c'>"
      "<textarea name='body'>&lt;p&gt;x&lt;/p&gt; <b>not a tag</b> </form></textarea>"
      "<select name='typeid'><option value='1'>a<option value='2' selected>b</select>"
      "<select name='color'><option>&laquo;red&raquo;</option></select>"
      "</form><input name='outside' value='x'>");
  ASSERT_TRUE(form);
  // The vector is compared in page order. With no option marked selected, color takes its first
  // one, and as that option has no value attribute, its text is the value.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"title", "a\u2026b\u00A0c"},
      {"body", "<p>x</p> <b>not a tag</b> </form>"},
      {"typeid", "2"},
      {"color", "\u00ABred\u00BB"},
  };
  EXPECT_EQ(form->fields, expected);
  EXPECT_FALSE(ParseEditForm("<form name='other'><input name='x'></form>"));
}

TEST(SitePages, ImageDialogAnswerReadAsItsTextareaShowsIt) {
  // The same image tag may come escaped or raw in the textarea. The escaped one needs two rounds
  // of decoding, since &amp; inside the src is undone as well.
  const std::string escaped =
      "<textarea name='imghtml'>&lt;img src=&quot;/uploads/a&amp;b.png&quot; /&gt;</textarea>";
  EXPECT_EQ(ReadImageDialogAnswer(escaped).url, "/uploads/a&b.png");
  const std::string plain = "<TEXTAREA NAME=\"imghtml\"><img alt='x' src='/uploads/c.png'></TEXTAREA>";
  EXPECT_EQ(ReadImageDialogAnswer(plain).url, "/uploads/c.png");
}

TEST(SitePages, SavedArticleLinkWithReferences) {
  const std::string answer =
      "<a href='archives_do.php?aid=7&amp;dopost=editArchives'><u>更改文章</u></a>"
      "<a href=\"/plus/view.php?aid=7&amp;x=1\" target=_blank><u>查看文章</u></a>";
  // The aid comes from the query, and the root-relative link is resolved against the host alone,
  // so the /dede/ of the base address does not appear in the result.
  const SavedArticle saved = ReadSavedArticle(answer, "http://site.test/dede/");
  EXPECT_EQ(saved.aid, 7);
  EXPECT_EQ(saved.url, "http://site.test/plus/view.php?aid=7&x=1");
  EXPECT_EQ(ArticleLinkOfAnswer(answer, "http://site.test"),
            "http://site.test/plus/view.php?aid=7&x=1");
}

}  // namespace
}  // namespace qv
