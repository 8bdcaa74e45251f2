// The edit form and the edit's save answer as real DedeCMS backends gave them (captured answers of
// both editions), the body comparison that tells someone's edit from the site's own changes, and
// the edit POST that keeps every field the form holds.
#include "backend/article_edit.h"

#include <gtest/gtest.h>

#include <map>

#include "backend/captured_answer.h"
#include "backend/forms.h"
#include "text/article_decoding.h"

namespace qv {
namespace {

using qv::testing::ReadCapturedAnswer;

// Carries just the status; a test that depends on where the request ended sets effectiveUrl
// itself.
ExchangeReport Report(long status) {
  ExchangeReport report;
  report.status = status;
  return report;
}

// Every field of a urlencoded form, decoded (UTF-8 sites).
std::multimap<std::string, std::string> Decode(const std::string& form) {
  // Turns "+" into a space and %XX into one byte, so multi-byte characters are rebuilt byte by
  // byte. The bound on i keeps an escape cut off at the end, such as "%4", as plain text. The two
  // characters after "%" are expected to be hex digits, since std::stoi throws when it finds no
  // number.
  const auto unescape = [](std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  // A multimap, because a form may repeat a name, as flags[] does. It sorts by name, so the order
  // of the fields is lost here.
  std::multimap<std::string, std::string> fields;
  size_t start = 0;
  // The last field has no "&" after it: find gives npos, min turns that into the form's length,
  // and the next start lies past the end. With "<=" an empty form still gives one field with an
  // empty name and value.
  while (start <= form.size()) {
    const size_t amp = std::min(form.find('&', start), form.size());
    const std::string_view pair(form.data() + start, amp - start);
    const size_t eq = pair.find('=');
    // The pair is split before unescaping, so an escaped "&" or "=" inside a value cannot cut it:
    // "title=R%26D" stays one field with the value "R&D". A pair without "=" gets an empty value.
    fields.emplace(unescape(pair.substr(0, eq)),
                   eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1)));
    start = amp + 1;
  }
  return fields;
}

TEST(EditForm, TheCapturedFormGivesEveryFieldABrowserSubmits) {
  const auto answer = ReadCapturedAnswer("dedecms", "54-article-edit-form.http");
  // The last argument is the id of the article asked for; a form that holds another id is refused.
  const EditFormRead read = ReadEditForm(answer.body, Report(answer.status), SiteCharset::kUtf8, 1);
  ASSERT_EQ(read.kind, OutcomeKind::kNone) << read.message;
  // In page order; unchecked boxes, buttons and the image submit are not fields.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"dopost", "save"}, {"channelid", "1"}, {"id", "1"}, {"title", "编辑前的标题"},
      {"shorttitle", ""}, {"flags[]", "h"}, {"flags[]", "c"}, {"redirecturl", ""},
      {"tags", "甲,乙"}, {"weight", "1"}, {"picname", ""}, {"source", "编辑测试来源"},
      {"writer", "编辑测试作者"}, {"typeid", "3"}, {"typeid2", ""}, {"dede_addonfields", ""},
      {"remote", "1"}, {"autolitpic", "1"}, {"body", "<p>编辑前的正文。</p>"}, {"remark", ""},
      {"voteid", "0"}, {"notpost", "0"}, {"click", "100"}, {"sortup", "0"}, {"color", ""},
      {"arcrank", "0"}, {"ishtml", "1"}, {"pubdate", "2026-12-18 08:01:37"}, {"money", "0"},
      {"keywords", "甲,乙"}, {"description", "编辑前的摘要。"}, {"filename", ""}, {"templet", ""}};
  // Comparing vectors checks the page order, both flags[] entries and the fields that are sent
  // empty.
  EXPECT_EQ(read.form.fields, expected);
}

// A select left open ends where a browser ends it, at the next select, input or textarea: each
// takes only its own options, and the page is read once however many are open.
TEST(EditForm, AnOpenSelectEndsAtTheNextField) {
  // typeid is never closed and ends at the title input with its selected 3. typeid2 has no
  // selected option, so its first one, 5, counts, as in a browser. sortup ends at the first of the
  // selects added below.
  std::string page =
      "<form name='form1' action='article_edit.php'>"
      "<select name='typeid'><option value='0'>a<option value='3' selected>b"
      "<input name='title' value='t'>"
      "<select name='typeid2'><option value='5'>c"
      "<select name='arcrank'><option value='-1'>d<option value='0' selected>e</select>"
      "<textarea name='body'>x</textarea><select name='sortup'><option value='7'>f";
  // Each of these open selects gives one field. If each one searched the rest of the page for its
  // end, the work would grow with the square of their number.
  for (int i = 0; i < 20000; ++i) page += "<select name='s'><option value='1' selected>g";
  page += "</form>";
  const EditFormRead read = ReadEditForm(page, Report(200), SiteCharset::kUtf8, 1);
  // Must stop the test when it fails, because begin() + 6 below would run past the end of a
  // shorter list.
  ASSERT_GE(read.form.fields.size(), 6u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"typeid", "3"}, {"title", "t"}, {"typeid2", "5"}, {"arcrank", "0"}, {"body", "x"}, {"sortup", "7"}};
  EXPECT_EQ(std::vector(read.form.fields.begin(), read.form.fields.begin() + 6), expected);
  EXPECT_EQ(read.form.fields.size(), 6u + 20000u);
}

TEST(EditForm, TheGbkFormReadsAsTheSameFields) {
  const auto answer = ReadCapturedAnswer("dedecms-gbk", "14-article-edit-form.http");
  // Values come out as UTF-8 whatever the site's charset, so they can be compared with the same
  // literals as in the UTF-8 test.
  const EditFormRead read = ReadEditForm(answer.body, Report(answer.status), SiteCharset::kGbk, 1);
  ASSERT_EQ(read.kind, OutcomeKind::kNone) << read.message;
  EXPECT_EQ(read.form.Value("title"), "编辑前的标题");
  EXPECT_EQ(read.form.Value("body"), "<p>编辑前的正文。</p>");
  EXPECT_EQ(read.form.Value("tags"), "甲,乙");
  EXPECT_EQ(read.form.Value("typeid"), "3");
  EXPECT_EQ(read.form.Value("click"), "100");
}

TEST(EditForm, AMissingArticleIsToldFromItsMessage) {
  for (const auto& [folder, file, charset] :
       {std::tuple{"dedecms", "60b-article-edit-form-nonexistent.http", SiteCharset::kUtf8},
        std::tuple{"dedecms-gbk", "20b-article-edit-form-nonexistent.http", SiteCharset::kGbk}}) {
    const auto answer = ReadCapturedAnswer(folder, file);
    EXPECT_EQ(ReadEditForm(answer.body, Report(answer.status), charset, 99999).kind,
              OutcomeKind::kArticleMissing)
        << folder;
  }
}

TEST(EditForm, AnExpiredSessionIsNotLoggedIn) {
  const auto answer = ReadCapturedAnswer("dedecms", "62-article-edit-session-expired.http");
  ExchangeReport report = Report(answer.status);
  // The address the request ended at is not part of the captured body or status, so it is set
  // here: the login page, with the edit page as its return target.
  report.effectiveUrl = "http://127.0.0.1:8088/dede/login.php?gotopage=%2Fdede%2Farticle_edit.php";
  EXPECT_EQ(ReadEditForm(answer.body, report, SiteCharset::kUtf8, 1).kind,
            OutcomeKind::kNotLoggedIn);
}

TEST(EditForm, AFormWithoutWhatASaveNeedsIsRefused) {
  const auto answer = ReadCapturedAnswer("dedecms", "54-article-edit-form.http");
  struct Case {
    std::string from, to, why;
  };
  // Each row spoils one thing in a page that is otherwise good: a renamed field, an id or channel
  // other than the expected 1, or no form at all. The last column is what the message must
  // contain.
  const std::vector<Case> cases = {
      {"name='click'", "name='clicks'", "click"},
      {"name=\"ishtml\"", "name=\"ishtml_\"", "ishtml"},
      {"name=\"pubdate\"", "name=\"pubdate_\"", "pubdate"},
      {"name=\"body\"", "name=\"content\"", "body"},
      {"name=\"id\" value=\"1\"", "name=\"id\" value=\"7\"", "id=7"},
      {"name=\"channelid\" value=\"1\"", "name=\"channelid\" value=\"3\"", "channelid=3"},
      // A long id is quoted cut before a character, not inside one.
      {"name=\"id\" value=\"1\"", "name=\"id\" value=\"编号编号编号编号\"", "（id=编号编号编号）"},
      {"<form name=\"form1\" action=\"article_edit.php\"", "<div", "编辑表单"},
  };
  for (const Case& c : cases) {
    std::string page = answer.body;
    // Just the first match is replaced, in a fresh copy of the page. The check comes first because
    // a pattern that is not found would leave nothing to spoil, and replace would throw.
    const size_t at = page.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    page.replace(at, c.from.size(), c.to);
    const EditFormRead read = ReadEditForm(page, Report(200), SiteCharset::kUtf8, 1);
    EXPECT_EQ(read.kind, OutcomeKind::kBadEditForm) << c.from;
    EXPECT_NE(read.message.find(c.why), std::string::npos) << read.message;
    // The long id has eight characters, 24 bytes in UTF-8, and six of them, 18 bytes, are quoted.
    // A cut made by bytes alone could fall inside a character and leave the message invalid.
    EXPECT_TRUE(IsValidUtf8(read.message)) << read.message;
  }
}

TEST(EditAnswer, TheSaveAnswerNamesTheArticlesPage) {
  const auto answer = ReadCapturedAnswer("dedecms", "55-article-edit-save.http");
  EXPECT_TRUE(IsEditSaved(answer.body));
  EXPECT_EQ(ArticleLinkOfAnswer(answer.body, "http://127.0.0.1:8088"),
            "http://127.0.0.1:8088/a/tech/2026/1218/1.html");
  const auto moved = ReadCapturedAnswer("dedecms", "59-article-edit-move-category.http");
  // The result starts with the base address passed in, so the same kind of answer gives a link on
  // whichever site was asked.
  EXPECT_EQ(ArticleLinkOfAnswer(moved.body, "https://example.org"),
            "https://example.org/a/notice/2026/1218/1.html");
  // Another host is never named as the article's page.
  EXPECT_EQ(ArticleLinkOfAnswer("<a href='http://evil.example/x.html'><u>查看文章</u></a>",
                                "http://127.0.0.1:8088"),
            "");
  // A page that merely comes back in answer to an edit request is not enough to count as saved.
  EXPECT_FALSE(IsEditSaved(ReadCapturedAnswer("dedecms", "60b-article-edit-form-nonexistent.http").body));
  // The success words in the title are enough, even with punctuation and the system's name after
  // them.
  EXPECT_TRUE(IsEditSaved("<title>成功修改文章！ - 织梦内容管理系统 V5.8.1</title>"));
}

TEST(BodyComparison, TheSitesOwnChangesAreNotSomeonesEdit) {
  struct Case {
    const char* sent;
    const char* stored;
    bool same;
  };
  // The hash is taken over a levelled form of the body. A replaced image address leaves it
  // unchanged, but a changed alt text does not. U+1F600 hashes alike as raw bytes, as &#128512;
  // and as "?". An extra level of escaping, &amp; against &amp;amp;, counts as an edit.
  const std::vector<Case> cases = {
      // a remote image fetched by the save (remote=1) and its address replaced
      {"<p><img src=\"http://127.0.0.1:8085/remote.png\" alt=\"x\"></p>",
       "<p><img src=\"/uploads/allimg/261217/11161A4X-0.png\" alt=\"x\"></p>", true},
      // a character beyond U+FFFF: sent as a reference, kept as "?" by 3-byte tables
      {"<p>笑\xF0\x9F\x98\x80</p>", "<p>笑&#128512;</p>", true},
      {"<p>笑\xF0\x9F\x98\x80</p>", "<p>笑?</p>", true},
      // a GBK site's reference for what GBK lacks
      {"<p>\xE2\x82\xAC 5</p>", "<p>&#8364; 5</p>", true},
      {"<p>a</p>\n<p>b</p>", "<p>a</p>\r\n<p>b</p>", true},
      // someone's edit
      {"<p>原文</p>", "<p>原文，有人加了一句。</p>", false},
      {"<p><img src=\"/a.png\" alt=\"图\"></p>", "<p><img src=\"/a.png\" alt=\"另一张\"></p>", false},
      {"<p>a &amp; b</p>", "<p>a &amp;amp; b</p>", false},
  };
  for (const Case& c : cases) {
    // Both sides go through BodySha256, because the levelling has to bring the sent and the stored
    // text to the same form.
    EXPECT_EQ(BodySha256(c.sent) == BodySha256(c.stored), c.same) << c.sent << " | " << c.stored;
  }
  // SHA-256 is 32 bytes, so 64 hex digits; an empty body has a hash too.
  EXPECT_EQ(BodySha256("").size(), 64u);
}

TEST(EditPost, EveryFieldGoesBackWithTheFilesTextInPlace) {
  const auto answer = ReadCapturedAnswer("dedecms", "54-article-edit-form.http");
  const EditFormRead read = ReadEditForm(answer.body, Report(200), SiteCharset::kUtf8, 1);
  ASSERT_EQ(read.kind, OutcomeKind::kNone);
  EditChanges changes;
  // The "&" here and the "%" and "+" in the body would be split or changed on decoding if they
  // were not escaped.
  changes.title = "新标题 R&D";
  changes.body = "<p>新正文 100% a+b</p>";
  changes.pubdate = "1797552091";
  // Set to empty is not the same as unset: this clears the description, while the fields left
  // unset in changes keep the form's values.
  changes.description = "";
  const auto fields = Decode(BuildEditForm(read.form, changes, SiteCharset::kUtf8));
  // Checks that the field is there exactly once and returns its value. It uses EXPECT because a
  // fatal ASSERT needs a function returning void, so a missing field must be handled here and
  // gives an empty string.
  const auto one = [&](const std::string& name) {
    EXPECT_EQ(fields.count(name), 1u) << name;
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  EXPECT_EQ(one("title"), "新标题 R&D");
  EXPECT_EQ(one("body"), "<p>新正文 100% a+b</p>");
  EXPECT_EQ(one("pubdate"), "1797552091");
  EXPECT_EQ(one("description"), "");
  // What the file does not say stays as the site has it.
  EXPECT_EQ(one("click"), "100");
  EXPECT_EQ(one("typeid"), "3");
  EXPECT_EQ(one("tags"), "甲,乙");
  EXPECT_EQ(one("ishtml"), "1");
  EXPECT_EQ(one("writer"), "编辑测试作者");
  EXPECT_EQ(fields.count("flags[]"), 2u);
  EXPECT_EQ(one("id"), "1");
  EXPECT_EQ(one("dopost"), "save");
  // Together with the counts above, this shows that no field was dropped and none was added.
  EXPECT_EQ(fields.size(), read.form.fields.size());

  // The earlier changes stay in place. The flags replace the whole set, so h and c give way to a
  // single p, and empty tags clear the ones the form had.
  changes.typeId = 4;
  changes.flags = "p";
  changes.tags = "";
  const auto moved = Decode(BuildEditForm(read.form, changes, SiteCharset::kUtf8));
  EXPECT_EQ(moved.find("typeid")->second, "4");
  EXPECT_EQ(moved.count("flags[]"), 1u);
  EXPECT_EQ(moved.find("flags[]")->second, "p");
  EXPECT_EQ(moved.find("tags")->second, "");
}

// Each release's captured edit form goes back field for field with the file's changes in place,
// whatever fields it holds; 5.8's datetime-local time goes as its save reads it, a new thumbnail
// as litpic_b64, never a file input; each release's edit answer is a saved edit.
TEST(EditPost, EachReleasesOwnFormGoesBackAsItsSaveTakesIt) {
  // 5.8.1 shows a time without seconds and with a "T" in it; the value sent has a space there and
  // ":00" added. The other releases get their time back unchanged.
  const struct {
    const char* release;
    long long aid;
    const char* pubdateShown;
    const char* pubdateSent;  // the time kept when the ledger does not know it
    bool inlineThumbnail;
  } cases[] = {
      {"V5.7.80", 14, "2026-12-18 08:25:45", "2026-12-18 08:25:45", false},
      {"v5.7", 13, "2026-12-18 08:25:22", "2026-12-18 08:25:22", false},
      {"v5.6", 11, "2026-12-18 08:25:20", "2026-12-18 08:25:20", false},
      {"v5.8.1", 10, "2026-12-18T08:25", "2026-12-18 08:25:00", true},
  };
  for (const auto& c : cases) {
    const std::string folder = std::string("dedecms-releases/") + c.release;
    const auto answer = ReadCapturedAnswer(folder, "10-article-edit-form.http");
    const EditFormRead read = ReadEditForm(answer.body, Report(200), SiteCharset::kUtf8, c.aid);
    ASSERT_EQ(read.kind, OutcomeKind::kNone) << c.release << " " << read.message;
    EXPECT_EQ(read.form.Value("pubdate"), c.pubdateShown) << c.release;
    // Value gives an empty result for a name the form does not hold, which differs from a field
    // holding an empty string. The file input must not be read as a field.
    EXPECT_FALSE(read.form.Value("files[]")) << c.release;

    EditChanges changes;
    changes.title = "编辑后的标题";
    changes.body = "<p>编辑后的正文</p>";
    // Passes the time on exactly as the form shows it, so any conversion seen in the POST is done
    // by BuildEditForm.
    changes.pubdate = *read.form.Value("pubdate");
    // Both kinds of thumbnail go in through picname; the checks below show which field of the POST
    // each one ends up in.
    changes.picname = c.inlineThumbnail ? "data:image/png;base64,iVBORw0K" : "/uploads/allimg/t.png";
    const std::string post = BuildEditForm(read.form, changes, SiteCharset::kUtf8);
    const auto fields = Decode(post);
    // Every field of the form, in its order, and nothing else.
    std::vector<std::string> sentNames, formNames;
    // Walks the raw POST, because the map from Decode is sorted by name and could not show the
    // order. Each piece holds one pair, so begin() is its only entry.
    for (size_t start = 0; start < post.size();) {
      const size_t amp = std::min(post.find('&', start), post.size());
      sentNames.push_back(Decode(post.substr(start, amp - start)).begin()->first);
      start = amp + 1;
    }
    for (const auto& field : read.form.fields) formNames.push_back(field.first);
    EXPECT_EQ(sentNames, formNames) << c.release;
    EXPECT_EQ(fields.find("pubdate")->second, c.pubdateSent) << c.release;
    EXPECT_EQ(fields.find("title")->second, "编辑后的标题");
    EXPECT_EQ(fields.count("files[]"), 0u);
    if (c.inlineThumbnail) {
      EXPECT_EQ(fields.find("litpic_b64")->second, "data:image/png;base64,iVBORw0K");
      EXPECT_EQ(fields.find("picname")->second, "") << "picname stays as the form has it";
    } else {
      EXPECT_EQ(fields.find("picname")->second, "/uploads/allimg/t.png") << c.release;
      EXPECT_EQ(fields.count("litpic_b64"), 0u);
    }
    // Neither 5.6 nor 5.8 has a vote box; 5.8 has no typeid2 or templet.
    EXPECT_EQ(fields.count("voteid"), c.release[1] == '5' && c.release[3] == '7' ? 1u : 0u)
        << c.release;
    // inlineThumbnail is true for v5.8.1 alone in the table, so here it stands for that release
    // and not for anything about thumbnails.
    EXPECT_EQ(fields.count("templet"), c.inlineThumbnail ? 0u : 1u) << c.release;

    const auto saved = ReadCapturedAnswer(folder, "11-article-edit-save.http");
    EXPECT_TRUE(IsEditSaved(saved.body)) << c.release;
  }
  // Seconds that are already there are kept. A value that does not fit the expected pattern goes
  // through untouched, be it a plain number or a time with a one-digit hour.
  EXPECT_EQ(SavablePubdate("2026-12-18T08:25:07"), "2026-12-18 08:25:07");
  EXPECT_EQ(SavablePubdate("1797552091"), "1797552091");
  EXPECT_EQ(SavablePubdate("2026-12-18T8:25"), "2026-12-18T8:25");
}

TEST(EditPost, AGbkSiteGetsGbkBytes) {
  const auto answer = ReadCapturedAnswer("dedecms-gbk", "14-article-edit-form.http");
  const EditFormRead read = ReadEditForm(answer.body, Report(200), SiteCharset::kGbk, 1);
  ASSERT_EQ(read.kind, OutcomeKind::kNone);
  EditChanges changes;
  changes.title = "编辑后的标题";
  changes.body = "<p>x</p>";
  changes.pubdate = "1";
  const std::string form = BuildEditForm(read.form, changes, SiteCharset::kGbk);
  // The raw POST is searched, since the bytes themselves are what matters: six characters give
  // twelve escaped bytes.
  EXPECT_NE(form.find("title=%B1%E0%BC%AD%BA%F3%B5%C4%B1%EA%CC%E2"), std::string::npos);
  // The tags were not changed, yet they are held as UTF-8 after reading, so kept fields must be
  // converted back to GBK just like new ones.
  EXPECT_NE(form.find("tags=%BC%D7%2C%D2%D2"), std::string::npos);
}

}  // namespace
}  // namespace qv
