// Reading the site's own update pages: the save answer's task frame, the message pages' jumps, the
// category tree and the home page maker's form, from the captured answers.
#include "backend/site_updates.h"

#include <gtest/gtest.h>

#include "backend/captured_answer.h"
#include "backend/site_charset.h"

namespace qv {
namespace {

using qv::testing::ReadCapturedAnswer;

// The charset is detected from the headers and the body together, so captures of either edition
// can be compared with the UTF-8 literals of the tests below.
std::string CapturedUtf8(std::string_view folder, std::string_view file) {
  const auto answer = ReadCapturedAnswer(folder, file);
  return SiteAnswerToUtf8(answer.body, DetectSiteCharset(answer.headers, answer.body));
}

TEST(SiteUpdates, TaskFrameOfTheSaveAnswer) {
  EXPECT_EQ(AfterSaveTaskUrl(CapturedUtf8("dedecms", "10-article-save-ok.http")),
            "task_do.php?typeid=3&aid=1&dopost=makeprenext&nextdo=");
  EXPECT_EQ(AfterSaveTaskUrl(CapturedUtf8("dedecms", "41b-article-save-longer-iframe.http")),
            "task_do.php?typeid=2&aid=4&dopost=makeprenext&nextdo=makeindex,makeparenttype");
  struct Case {
    const char* page;
    const char* url;
  };
  // A frame counts by name or by id, in any letter case. Its src has to begin with the script's
  // own name, so a host or a "../" in front gives an empty string, and so does a space within the
  // address.
  const Case cases[] = {
      {"<iframe name='stafrm' src='task_do.php?typeid=3&amp;aid=2&amp;dopost=makeprenext'>",
       "task_do.php?typeid=3&aid=2&dopost=makeprenext"},
      {"<IFRAME id=\"stafrm\" SRC=\"task_do.php?aid=1\"></IFRAME>", "task_do.php?aid=1"},
      // Another frame, another page, another host: no task of the site.
      {"<iframe name='other' src='task_do.php?aid=1'>", ""},
      {"<iframe name='stafrm' src='http://evil.example/task_do.php?aid=1'>", ""},
      {"<iframe name='stafrm' src='../task_do.php?aid=1'>", ""},
      {"<iframe name='stafrm' src='task_do.php?aid=1 onload=x'>", ""},
      {"成功发布文章！", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AfterSaveTaskUrl(c.page), c.url) << c.page;
}

// A page that leads nowhere further still has a location, "javascript:;", and it is returned as it
// is. Whoever follows the jumps must therefore check them, which the script address test below
// covers.
TEST(SiteUpdates, JumpsOfTheCapturedMessagePages) {
  struct Case {
    const char* folder;
    const char* file;
    const char* location;
  };
  // The 42 files form one chain. The first answer leads to makeindex with makeparenttype still in
  // nextdo, the second to makeparenttype with nothing left to follow, the third to the same step
  // with curpage=1, and the fourth ends the chain.
  const Case cases[] = {
      {"dedecms", "40-task-do-makeprenext.http", "javascript:;"},
      {"dedecms", "42-task-do-makeprenext.http",
       "task_do.php?f=0&typeid=2&aid=4&dopost=makeindex&nextdo=makeparenttype"},
      {"dedecms", "42b-task-do-makeindex.http",
       "task_do.php?f=0&typeid=2&aid=4&dopost=makeparenttype"},
      {"dedecms", "42c-task-do-makeparenttype.http",
       "task_do.php?f=0&typeid=2&aid=4&curpage=1&dopost=makeparenttype"},
      {"dedecms", "42d-task-do-makeparenttype-curpage1.http", "javascript:;"},
      {"dedecms", "44-makehtml-list-action-typeid1-upnext.http",
       "makehtml_list_action.php?gotype=&uppage=0&maxpagesize=50&typeid=1&pageno=1&isremote=0&"
       "serviterm="},
      {"dedecms", "44b-makehtml-list-action-typeid1-pageno1.http", "javascript:;"},
      {"dedecms-gbk", "09-task-do-makeprenext.http", "javascript:;"},
  };
  for (const Case& c : cases) {
    const std::string page = CapturedUtf8(c.folder, c.file);
    EXPECT_EQ(JumpLocation(page), c.location) << c.file;
  }
  // The chain's end is told by its words, in either edition.
  EXPECT_NE(CapturedUtf8("dedecms-gbk", "09-task-do-makeprenext.http").find("完成所有更新任务！"),
            std::string::npos);
  // The list maker ends with other words than the task chain, so one search text would not do for
  // both.
  EXPECT_NE(CapturedUtf8("dedecms", "43b-makehtml-list-action-typeid3.http")
                .find("完成所有栏目列表更新！"),
            std::string::npos);
}

TEST(SiteUpdates, OnlyRelativeUrlsOfTheSameScriptAreFollowed) {
  struct Case {
    const char* url;
    bool followed;
  };
  // An address is followed only if the script's name comes first with a "?" straight after it.
  // "task_do.php" has no query and "task_do.phpx" has an x in that place, so both are refused.
  // Quotes and bytes outside ASCII in the query are refused too.
  const Case cases[] = {
      {"task_do.php?f=0&typeid=2&aid=4&dopost=makeindex", true},
      {"task_do.php", false},
      {"task_do.phpx?a=1", false},
      {"javascript:;", false},
      {"http://example.invalid/dede/task_do.php?a=1", false},
      {"//example.invalid/task_do.php?a=1", false},
      {"/dede/task_do.php?a=1", false},
      {"makehtml_list_action.php?typeid=1", false},
      {"task_do.php?a=1'+alert(1)+'", false},
      {"task_do.php?a=\xE4\xB8\xAD", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsScriptUrl(c.url, "task_do.php"), c.followed) << c.url;
  EXPECT_TRUE(
      IsScriptUrl("makehtml_list_action.php?typeid=1&pageno=1", "makehtml_list_action.php"));
}

TEST(SiteUpdates, QueryValues) {
  const std::string url = "task_do.php?typeid=2&aid=4&dopost=makeprenext&nextdo=";
  EXPECT_EQ(QueryValue(url, "typeid"), "2");
  EXPECT_EQ(QueryValue(url, "aid"), "4");
  EXPECT_EQ(QueryValue(url, "nextdo"), "");
  // Names are matched whole: "id" is the tail of both typeid and aid, yet it is not found. A
  // missing name gives nullopt, while nextdo, present without a value, gives an empty string.
  EXPECT_EQ(QueryValue(url, "id"), std::nullopt);
  EXPECT_EQ(QueryValue("task_do.php", "aid"), std::nullopt);
}

TEST(SiteUpdates, CategoryTreeOfTheListMakersForm) {
  const auto parents = CategoryParents(CapturedUtf8("dedecms", "43-makehtml-list-form.http"));
  // Pairs of id and parent id, in the order of the options. Only category 2 is indented in this
  // form, so it alone has a parent.
  const std::vector<std::pair<long long, long long>> expected = {{1, 0}, {2, 1}, {3, 0}, {4, 0}};
  EXPECT_EQ(parents, expected);
  const auto deep = CategoryParents(
      "<select name='typeid'><option value='0'>all</option><option value='5'>a</option>"
      "<option value='6'>─b</option><option value='7'>──c</option><option value='8'>─d</option>"
      "<option value='9'>e</option></select><option value='10'>out</option>");
  // Going back up the tree is the case to watch. 7 has two dashes and hangs under 6, then 8 has
  // one dash and belongs to 5 again, not to 6. 9 has none and is a top category, and 10 stands
  // after the select's end and is ignored.
  const std::vector<std::pair<long long, long long>> tree = {
      {5, 0}, {6, 5}, {7, 6}, {8, 5}, {9, 0}};
  EXPECT_EQ(deep, tree);
}

TEST(SiteUpdates, HomePageFormSaysWhetherTheHomePageIsStatic) {
  const auto dynamic = ParseHomePageForm(CapturedUtf8("dedecms", "45-makehtml-homepage-form.http"));
  ASSERT_TRUE(dynamic);
  // A dynamic home page is still a valid form: the optional holds a value, and only the flag
  // inside it is false.
  EXPECT_FALSE(dynamic->isStatic);
  EXPECT_EQ(dynamic->templet, "default/index.htm");
  EXPECT_EQ(dynamic->position, "../index.html");
  // Both radio buttons share the name showmod, so the value of the checked one decides, whatever
  // the order of its attributes.
  const auto isStatic = ParseHomePageForm(
      "<input name=\"templet\" value=\"default/index.htm\"><input name=\"position\" "
      "value=\"../index.html\">"
      "<input name=\"showmod\" type=\"radio\" value=\"0\" class=\"np\"/>"
      "<input name=\"showmod\" type=\"radio\" class=\"np\" value=\"1\" checked='checked' />");
  ASSERT_TRUE(isStatic);
  EXPECT_TRUE(isStatic->isStatic);
  // A log-in page or an error page is no form: nobody knows the mode.
  EXPECT_FALSE(ParseHomePageForm(CapturedUtf8("dedecms", "40-task-do-makeprenext.http")));
}

// Each field the releases' forms lack is told once, in page order, on a page of many fields too.
TEST(SiteUpdates, HomePageFormTellsEachUnknownFieldOnce) {
  std::string page = "<input name='templet' value='t'><input name='lang'><input name='position' value='p'>";
  // The remainder makes each of the names f0 to f24999 appear twice, the second time 25,000 fields
  // after the first.
  for (int i = 0; i < 50000; ++i) page += "<input name='f" + std::to_string(i % 25000) + "'>";
  page += "<select name='lang'></select><textarea name='note'></textarea>";
  const auto form = ParseHomePageForm(page);
  ASSERT_TRUE(form);
  // 25,000 numbered names plus lang and note make 25,002. The second lang, on a select, adds
  // nothing, and templet and position are known fields. The size is asserted first because the
  // indexes below rely on it.
  ASSERT_EQ(form->unknownFields.size(), 25002u);
  EXPECT_EQ(form->unknownFields[0], "lang");
  EXPECT_EQ(form->unknownFields[1], "f0");
  EXPECT_EQ(form->unknownFields[25000], "f24999");
  EXPECT_EQ(form->unknownFields[25001], "note");
}

}  // namespace
}  // namespace qv
