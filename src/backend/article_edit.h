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
#include "backend/site_pages.h"
#include "text/text.h"
#include "web/web_request.h"

namespace qv {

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

}  // namespace qv
