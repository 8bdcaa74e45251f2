// The update of an article already on the site: finding it by its title when its id is not known,
// checking that nobody changed it there since, and posting its edit form back with what the file
// says in place.
#include <utility>

#include "backend/article_edit.h"
#include "backend/article_send.h"
#include "backend/forms.h"
#include "backend/site_session.h"
#include "backend/site_updates.h"
#include "text/codepage.h"
#include "text/markup.h"

namespace qv {
namespace {

SendResult NotSentFor(long long aid, OutcomeKind kind, std::string message = {}) {
  SendResult failed = NotSent(kind, std::move(message));
  failed.outcome.aid = aid;
  return failed;
}

// The edit form's category id, when it holds one.
std::optional<long long> FormTypeId(const EditForm& form) {
  const std::string value = form.Value("typeid").value_or("");
  if (!AllDigits(value) || value.size() > 17) return std::nullopt;
  return std::stoll(value);
}

// The flags an edit sends: the file's when it names any; else, with a thumbnail, 图片 ticked beside
// the flags the article has on the site; else the site's stay.
std::optional<std::string> EditFlags(const EditForm& form, const PreparedArticle& article) {
  if (!article.header.flags.empty()) return article.flags;
  if (article.thumbnail.empty()) return std::nullopt;
  std::string kept;
  for (const auto& [name, value] : form.fields) {
    if (name == "flags[]" && value.size() == 1) kept += value;
  }
  return OrderedFlags(kept + "p");
}

// What the file changes in the form: only what its header names, the title and body always.
EditChanges ChangesOf(const UpdateCheck& check, const PreparedArticle& article,
                      const ArticleFields& fields, std::vector<std::string>& notes) {
  const ArticleHeader& header = article.header;
  const EditForm& form = check.edit.form;
  EditChanges changes;
  changes.title = fields.title;
  // The category stays unless the header names one.
  if (header.category) changes.typeId = fields.typeId;
  if (header.pubdate) {
    changes.pubdate = *header.pubdate;
  } else if (!check.update.pubdate.empty()) {
    changes.pubdate = check.update.pubdate;
  } else {
    changes.pubdate = SavablePubdate(form.Value("pubdate").value_or(""));
    notes.push_back("不知道原来的发布时间，网站上的发布时间改成了现在");
  }
  if (header.shortTitle) changes.shortTitle = *header.shortTitle;
  if (header.tags) {
    changes.tags = *header.tags;
    // The site's tag sync only runs for a non-empty field.
    if (header.tags->empty() && !form.Value("tags").value_or("").empty()) {
      notes.push_back("文件清空了标签，但网站保留了原来的标签");
    }
  }
  if (header.weight) changes.weight = fields.weight;
  if (!article.thumbnail.empty()) changes.picname = fields.picname;
  if (header.source) changes.source = fields.source;
  if (header.writer) changes.writer = fields.writer;
  if (header.keywords) changes.keywords = fields.keywords;
  // Empty makes the site write the summary of the new body, as for a new article.
  changes.description = fields.description;
  changes.flags = EditFlags(form, article);
  return changes;
}

}  // namespace

UpdateCheck CheckUpdate(const SendContext& send, const ArticleUpdate& update,
                        const PreparedArticle& article) {
  UpdateCheck check;
  check.update = update;
  if (update.aid <= 0) {
    // Files published before ids were kept: the backend's title search shows the id.
    const TitleSearch search = FindArticleByTitle(send.session, send.site, article.title);
    if (!search.answered) {
      check.failed =
          NotSent(OutcomeKind::kBadEditForm, "标题搜索没有可用的应答，找不到这篇文章的编号");
      return check;
    }
    if (!search.found || search.aid <= 0) {
      check.failed = NotSent(OutcomeKind::kArticleMissing, {});
      return check;
    }
    check.update.aid = search.aid;
  }
  const long long aid = check.update.aid;
  SiteArticleCheck onSite = CheckArticleOnSite(
      send.session, send.site, aid, update.force ? std::string_view() : update.sentBodySha256,
      &article.body, send.timeoutSeconds);
  check.edit = std::move(onSite.edit);
  if (check.edit.kind != OutcomeKind::kNone) {
    check.failed = NotSentFor(aid, check.edit.kind, check.edit.message);
    check.failed->outcome.httpStatus = check.edit.httpStatus;
  } else if (onSite.editedOnSite) {
    check.failed = NotSentFor(aid, OutcomeKind::kEditedOnSite);
  }
  return check;
}

SendResult PostEdit(const SendContext& send, const UpdateCheck& check,
                    const PreparedArticle& article, ArticleFields fields,
                    std::vector<UploadedImage> images) {
  std::vector<std::string> notes;
  EditChanges changes = ChangesOf(check, article, fields, notes);
  const std::optional<long long> before = FormTypeId(check.edit.form);
  const long long typeId = changes.typeId ? *changes.typeId : before.value_or(0);
  if (article.header.category && before && *before != typeId) {
    notes.insert(notes.begin(), "栏目已改，文章有了新地址；旧的静态页仍留在网站上");
  }
  const std::string bodySha256 = BodySha256(fields.body);
  changes.body = std::move(fields.body);
  const Bytes post = BuildEditForm(check.edit.form, changes, send.site.charset);
  std::string().swap(changes.body);

  const SaveAnswer answer = PostSave(send, "article_edit.php", post);
  SendResult result;
  result.accepted = answer.report.failure == TransferFailure::kNone && IsEditSaved(answer.text);
  result.outcome = ClassifySaveAnswer(result.accepted, answer.text, answer.report);
  result.outcome.aid = check.update.aid;
  result.outcome.images = std::move(images);
  result.outcome.bodySha256 = bodySha256;
  result.outcome.pubdate = changes.pubdate;
  result.typeId = typeId;
  result.previousTypeId = before.value_or(0);
  if (result.accepted) {
    result.outcome.updated = true;
    result.outcome.url = ArticleLinkOfAnswer(answer.text, OriginOf(send.site.adminBase));
    for (const std::string& note : notes) {
      result.outcome.message += (result.outcome.message.empty() ? "" : "；") + note;
    }
  }
  return result;
}

SiteArticleCheck CheckArticleOnSite(ProgramState& session, const SiteOfSession& site, long long aid,
                                    std::string_view sentBodySha256, const std::string* ownBody,
                                    int timeoutSeconds) {
  SiteArticleCheck check;
  const Text formUrl = Utf8ToAnsi(site.adminBase + "article_edit.php?aid=" + std::to_string(aid));
  WebRequestObjectOptions options;
  options.timeout = timeoutSeconds;
  ExchangeReport report;
  options.report = &report;
  const Bytes page = WebRequestObjectWithSiteCookies(session, formUrl, options);
  check.edit = ReadEditForm(page, report, site.charset, aid);
  if (check.edit.kind != OutcomeKind::kNone || sentBodySha256.empty()) return check;
  const std::string onSite = BodySha256(check.edit.form.Value("body").value_or(""));
  // The file's own text already there (a save whose answer was lost) is no one else's edit.
  check.editedOnSite =
      onSite != sentBodySha256 && (ownBody == nullptr || onSite != BodySha256(*ownBody));
  return check;
}

SiteArticleCheck CheckArticleOnSite(FrontEnd& /*frontEnd*/, ProgramState& session, long long aid,
                                    std::string_view sentBodySha256, const std::string* ownBody,
                                    int timeoutSeconds) {
  const std::shared_ptr<const SiteOfSession> site = SiteOf(session);
  if (!site) {
    SiteArticleCheck check;
    check.edit.kind = OutcomeKind::kNotLoggedIn;
    return check;
  }
  return CheckArticleOnSite(session, *site, aid, sentBodySha256, ownBody, timeoutSeconds);
}

TitleSearch FindArticleByTitle(ProgramState& session, const SiteOfSession& site,
                               const std::string& titleUtf8) {
  TitleSearch search;
  if (titleUtf8.empty()) return search;
  const std::string stored = EscapeHtml(titleUtf8);
  const std::string url = site.adminBase + "content_list.php?channelid=1&keyword=" +
                          FormEncode(EncodeForSite(stored, site.charset, FormField::kText));
  WebRequestOptions options;
  ExchangeReport report;
  options.report = &report;
  const Bytes page = WebRequestWithSiteCookies(session, url, options);
  if (report.failure != TransferFailure::kNone || report.status != 200) return search;
  const std::string text = SiteAnswerToUtf8(page, site.charset);
  // Only the article list page can say "not there"; a log-in page or anything else says nothing.
  if (text.find("action='content_list.php'") == std::string::npos || IsLoginPage(text)) {
    return search;
  }
  search.answered = true;
  size_t at = 0;
  while ((at = text.find("<u>", at)) != std::string::npos) {
    const size_t open = at;
    at += 3;
    const size_t end = text.find("</u>", at);
    if (end == std::string::npos) break;
    const std::string_view hit(text.data() + at, end - at);
    // A title the site cut to its column's width still names this article.
    if (hit == stored || (hit.size() >= 30 && std::string_view(stored).starts_with(hit))) {
      search.found = true;
      // The hit's own edit link, just before it in its row, names the article's id.
      static constexpr std::string_view kEditLink = "archives_do.php?aid=";
      const size_t row = text.rfind("<tr", open);
      const size_t link = text.rfind(kEditLink, open);
      if (link != std::string::npos && (row == std::string::npos || link > row)) {
        long long aid = 0;
        size_t i = link + kEditLink.size();
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - link < 38; ++i) {
          aid = aid * 10 + (text[i] - '0');
        }
        search.aid = aid;
      }
      return search;
    }
    at = end;
  }
  return search;
}

TitleSearch FindArticleByTitle(FrontEnd& /*frontEnd*/, ProgramState& session,
                               const std::string& titleUtf8) {
  const std::shared_ptr<const SiteOfSession> site = SiteOf(session);
  if (!site) return {};
  return FindArticleByTitle(session, *site, titleUtf8);
}

std::optional<bool> TitleStored(FrontEnd& frontEnd, ProgramState& session,
                                const std::string& titleUtf8) {
  const TitleSearch search = FindArticleByTitle(frontEnd, session, titleUtf8);
  if (!search.answered) return std::nullopt;
  return search.found;
}

}  // namespace qv
