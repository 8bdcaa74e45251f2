// What the sends of new and edited articles share, inside the backend: one send's site and
// options, and the save's post and answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "article/prepared_article.h"
#include "backend/forms.h"
#include "backend/front_end.h"
#include "backend/image_uploads.h"
#include "backend/outcome.h"
#include "backend/program_state.h"
#include "backend/publishing_run.h"
#include "web/web_request.h"

namespace qv {

// One send: the session and the site of its log-in, taken once, so every request of the send goes
// to one site in one charset whatever happens to the address box or the log-in meanwhile.
struct SendContext {
  FrontEnd& frontEnd;
  ProgramState& session;
  const SiteOfSession& site;
  ImageUploads& uploads;
  int timeoutSeconds = 0;
};

SendResult NotSent(OutcomeKind kind, std::string message, std::vector<UploadedImage> images = {});

bool AllDigits(std::string_view text);

// A save's answer, decoded once.
struct SaveAnswer {
  std::string text;  // UTF-8
  ExchangeReport report;
};
// Posts a save (an add or an edit form) with the session's cookies; `page` relative to the admin
// base.
SaveAnswer PostSave(const SendContext& send, std::string_view page, const Bytes& form);

// The origin ("http://host:port") of an admin base URL.
std::string OriginOf(const std::string& base);

// An update: finds the article's id by its title when the ledger did not know it, then reads its
// edit form and checks nobody changed it on the site. Nothing in `failed` when the save may go.
struct UpdateCheck {
  ArticleUpdate update;
  EditFormRead edit;
  std::optional<SendResult> failed;
};
UpdateCheck CheckUpdate(const SendContext& send, const ArticleUpdate& update,
                        const PreparedArticle& article);

// The edit's save: the form as the site gave it with what the file says in place.
SendResult PostEdit(const SendContext& send, const UpdateCheck& check,
                    const PreparedArticle& article, ArticleFields fields,
                    std::vector<UploadedImage> images);

// The internal forms of the public searches, on a site already taken.
SiteArticleCheck CheckArticleOnSite(ProgramState& session, const SiteOfSession& site, long long aid,
                                    std::string_view sentBodySha256, const std::string* ownBody,
                                    int timeoutSeconds);
TitleSearch FindArticleByTitle(ProgramState& session, const SiteOfSession& site,
                               const std::string& titleUtf8);

}  // namespace qv
