// What a DedeCMS backend's pages say, read with one tag scanner and one decoder of character
// references (text/markup.h): its messages, its log-in page, a save's answer and the after-save
// tasks it asks for, the list and home-page makers' forms, upload answers and the edit form.
// Pages come in as UTF-8 (SiteAnswerToUtf8) unless a function says otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/outcome_kind.h"
#include "backend/site_charset.h"
#include "backend/site_urls.h"
#include "text/text.h"
#include "web/web_request.h"

namespace qv {

// --- Messages and the log-in page ---

// The message of a DedeCMS message page (its document.write("...") text without markup); for a
// page of another shape its <title>, else the first 200 characters of visible text. UTF-8 in and
// out, at most 200 characters (a longer text ends with "…"); tags dropped, character references
// decoded, white space collapsed. Only the first 256 KB are read; ill-formed input bytes and
// references to no character read as "?".
std::string BackendMessage(std::string_view pageUtf8);

// The message of DedeCMS's message box alone (see BackendMessage); empty when the page has none.
std::string DocumentWriteMessage(std::string_view pageUtf8);

// The text of the first alert("...") call in front of the page's <html> (5.6 answers a refused
// log-in with one before its log-in page); empty when there is none or an empty one.
std::string AlertText(std::string_view pageUtf8);

// Whether a page is the backend's log-in page (a form posting to login.php with the "userid" and
// "pwd" fields). Only the first 256 KB are read.
bool IsLoginPage(std::string_view pageUtf8);

// Whether a URL (absolute or relative, with or without a query) names the backend's login.php.
bool NamesLoginScript(std::string_view url);

// Text as one line fit to show: valid UTF-8, white space and control characters collapsed, at
// most 200 characters (a longer text ends with "…").
std::string BoundedLine(std::string_view utf8);

// --- The answer to a save ---

// The article a save's answer names: the id from its 更改文章 link (archives_do.php?aid=N) and the
// page from its 查看文章 link, made absolute against the origin of `adminBaseUrl` ("/a/1.html" and
// a dynamic site's "/plus/view.php?aid=1" alike). A page on another site is not taken. aid 0 and an
// empty url when the answer does not say.
struct SavedArticle {
  long long aid = 0;
  std::string url;
};
SavedArticle ReadSavedArticle(std::string_view answerUtf8, std::string_view adminBaseUrl);

// Whether a save answer is the edit's success page ("成功更改文章！"; one release says
// "成功修改文章！").
bool IsEditSaved(std::string_view answerUtf8);

// The answer's 查看文章 link, made absolute against `origin` ("http://host:port") when it is a
// path; empty when the answer names none or names another host.
std::string ArticleLinkOfAnswer(std::string_view answerUtf8, std::string_view origin);

// The src of a save answer's task iframe (relative to the admin directory, references decoded);
// empty when the answer holds none (the site asks for no task).
std::string AfterSaveTaskUrl(std::string_view answerUtf8);

// Where a DedeCMS message page's JavaScript jumps to (location='...'); empty when it does not.
std::string JumpLocation(std::string_view pageUtf8);

// --- The page makers ---

// The parent of each category as the category tree of makehtml_list.php shows it (option texts
// prefixed with one "─" per level); 0 for a top category.
std::vector<std::pair<long long, long long>> CategoryParents(std::string_view pageUtf8);

// The home page maker's form: its saved template, position and mode.
struct HomePageForm {
  std::string templet;
  std::string position;
  bool hasMode = false;   // the form offers showmod (5.7 and later; 5.6 only makes static pages)
  bool isStatic = false;  // the saved choice 生成静态 (showmod=1), or a form without the choice
  bool hasSubmit = false;  // its submit button has a name (Submit)
  // Fields no release's form has: the form is then left alone.
  std::vector<std::string> unknownFields;
};
std::optional<HomePageForm> ParseHomePageForm(std::string_view pageUtf8);

// --- Image uploads ---

struct UploadAnswer {
  std::string url;           // the stored image's address on the site; empty when refused
  std::string error;         // UTF-8, why it was not stored
  bool notLoggedIn = false;  // the site answered with its log-in page
};

enum class UploadKind { kBodyImage, kThumbnail };

// What the site's answer to an upload says: CKEditor 3's callback script and the thumbnail
// upload's script (5.6 - 5.7.x).
UploadAnswer ReadUploadAnswer(UploadKind kind, std::string_view answerUtf8);

// CKEditor 4's JSON answer ({"url":...,"uploaded":1}, 5.8). An address on another site than
// `siteOrigin` ("http://host:port") is not taken.
UploadAnswer ReadJsonUploadAnswer(std::string_view answerUtf8, std::string_view siteOrigin);

// FCKeditor's image dialog answer (5.6): the dialog page again, with the <img> to insert in
// <textarea name='imghtml'>.
UploadAnswer ReadImageDialogAnswer(std::string_view answerUtf8);

// The beginning of the error for an upload page that is not the one expected.
inline constexpr char kUnknownUploadPage[] = "这个网站的图片上传页面不认识：";

// Why an answer of an unknown shape gave no image: the site's own message when it wrote one
// (a DedeCMS message page), else that the page is not the one expected (`what`), with what it
// shows.
std::string UnknownUploadAnswer(std::string_view answerUtf8, std::string_view what);

// --- The edit form ---

// The fields a browser would submit from the edit form, in page order (UTF-8, references
// decoded): text and hidden inputs, checked boxes and radios, each select's selected (else
// first) option, textareas. Buttons and image submits are not fields.
struct EditForm {
  std::vector<std::pair<std::string, std::string>> fields;

  // The first value of a field; nothing when the form has none.
  std::optional<std::string> Value(std::string_view name) const;
};

// What the answer to article_edit.php?aid=N is.
struct EditFormRead {
  OutcomeKind kind = OutcomeKind::kNone;  // kNone: `form` is a usable edit form of the article
  std::string message;                    // why not (UTF-8), for kBadEditForm and kRejected
  long httpStatus = 0;
  EditForm form;
};

// Reads the edit page of article `aid`. A form without the fields a save needs (or the form of
// another article, or of another channel than articles) is kBadEditForm; the backend's
// "读取档案基本信息出错!" is kArticleMissing; a log-in page or redirect is kNotLoggedIn; a failed
// transfer is the failure's kind.
EditFormRead ReadEditForm(const Bytes& answer, const ExchangeReport& report, SiteCharset charset,
                          long long aid);

// The fields of the edit form (form1, or the form posting to article_edit.php) of a page; nothing
// when the page has no such form.
std::optional<EditForm> ParseEditForm(std::string_view pageUtf8);

}  // namespace qv
