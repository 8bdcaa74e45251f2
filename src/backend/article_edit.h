// Editing an article already on the site in place, as the backend's edit page does: its form
// (article_edit.php?aid=N) holds every column of the article, and its save overwrites every
// column from what is posted (a field left out empties it). So an update reads the whole form,
// changes only what the article file says, and posts everything else back as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/outcome.h"
#include "backend/site_charset.h"
#include "text/text.h"
#include "web/web_request.h"

namespace qv {

// The fields a browser would submit from the edit form, in page order (UTF-8, entities decoded):
// text and hidden inputs, checked boxes and radios, each select's selected (else first) option,
// textareas. Buttons and image submits are not fields.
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

// The body as the edit check compares it: line ends as "\n", numeric character references
// ("&#N;", "&#xN;") as the characters they name, every character beyond U+FFFF as "?", and every
// <img> tag's src value left out. These are what the site itself may change in a body it stores:
// 3-byte tables keep "?" for such characters, a GBK site gets "&#N;" for what GBK lacks, and a
// save with remote=1 replaces the address of an image on another host with its own copy's.
std::string ComparableBody(std::string_view bodyUtf8);

// Lower-case hex SHA-256 of ComparableBody(body): what Outcome::bodySha256 holds.
std::string BodySha256(std::string_view bodyUtf8);

// The changes an update makes to the form's fields; nothing: the field is kept as the form has it.
struct EditChanges {
  std::string title;
  std::string body;
  std::string pubdate;
  std::optional<long long> typeId;
  std::optional<std::string> shortTitle, tags, weight, picname, source, writer, keywords,
      description;
  std::optional<std::string> flags;  // flag letters; each goes as one "flags[]" field
};

// A publication time as every release's save takes it: a datetime-local value
// ("2026-12-18T08:25", what 5.8's edit form shows and what its save cannot read) as
// "2026-12-18 08:25:00"; any other value as it is.
std::string SavablePubdate(std::string_view pubdate);

// The urlencoded save of the edited form: every field of `form` as it stands, in its order, with
// the changes in place (fields the form lacks are added at the end). Values go in the site's charset.
// A thumbnail that is the picture itself ("data:image/...") goes as litpic_b64, as 5.8's form
// sends a newly chosen one, and picname stays as the form has it; file inputs are never sent
// (5.8 stops on a filled files[]).
std::string BuildEditForm(const EditForm& form, const EditChanges& changes, SiteCharset charset);

// Whether a save answer is the edit's success page ("成功更改文章！"; one release says
// "成功修改文章！").
bool IsEditSaved(std::string_view answerUtf8);

// The answer's 查看文章 link, made absolute against `origin` ("http://host:port") when it is a
// path; empty when the answer names none or names another host.
std::string ArticleLinkOfAnswer(std::string_view answerUtf8, std::string_view origin);

}  // namespace qv
