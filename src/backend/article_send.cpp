// One article's send: the prepared article's local images uploaded and its references rewritten,
// the category resolved among the session's, then the save of a new article (the edit's is in
// article_update.cpp).
#include "backend/article_send.h"

#include <algorithm>
#include <utility>

#include "backend/forms.h"
#include "backend/publish_time.h"
#include "backend/site_session.h"
#include "backend/site_updates.h"
#include "backend/ui_texts.h"
#include "import/import.h"
#include "ledger/sha256.h"
#include "text/codepage.h"
#include "text/path_text.h"

namespace qv {

SendResult NotSent(OutcomeKind kind, std::string message, std::vector<UploadedImage> images) {
  SendResult result;
  result.outcome.kind = kind;
  result.outcome.message = std::move(message);
  result.outcome.images = std::move(images);
  return result;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

SaveAnswer PostSave(const SendContext& send, std::string_view page, const Bytes& form) {
  SaveAnswer answer;
  WebRequestObjectOptions options;
  options.method = 1;
  options.bodyBytes = &form;
  options.timeout = send.timeoutSeconds;
  options.report = &answer.report;
  // The request object takes its URL as a 936 text, as every text of the system.
  const Bytes bytes = WebRequestObjectWithSiteCookies(
      send.session, Utf8ToAnsi(send.site.adminBase + std::string(page)), options);
  answer.text = SiteAnswerToUtf8(bytes, send.site.charset);
  return answer;
}

std::string OriginOf(const std::string& base) {
  const size_t scheme = base.find("://");
  const size_t slash = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return base.substr(0, slash);
}

namespace {

// A category by id, or by its name as the add-article page lists it (a sub-category's leading
// "─" not counted).
std::optional<long long> CategoryId(const SiteOfSession& site, const std::string& wanted) {
  if (AllDigits(wanted) && wanted.size() < 18) return std::stoll(wanted);
  for (const auto& [listed, id] : site.categories) {
    std::string_view name(listed);
    while (name.starts_with("\xE2\x94\x80")) name.remove_prefix(3);
    while (name.starts_with(' ')) name.remove_prefix(1);
    if (name == wanted || listed == wanted) return id;
  }
  return std::nullopt;
}

// What a row's article falls back on where its header says nothing.
ArticleDefaults DefaultsOf(FrontEnd& frontEnd, int row) {
  ArticleDefaults defaults;
  defaults.title = frontEnd.Articles().GetCellText(row, kColumnTitle);
  defaults.keywords = frontEnd.SettingUtf8(Setting::kKeywords);
  defaults.source = frontEnd.SettingUtf8(Setting::kSource);
  defaults.pubdate = AnsiToUtf8(FormatDateTime(std::nullopt, 1));
  return defaults;
}

std::optional<SendResult> FileProblem(const PreparedArticle& article) {
  switch (article.problem) {
    case PrepareProblem::kOutsideFolder:
      return NotSent(OutcomeKind::kOutsideFolder, {});
    case PrepareProblem::kUnreadable:
      return NotSent(OutcomeKind::kFileUnreadable, article.message);
    case PrepareProblem::kEmpty:
      return NotSent(OutcomeKind::kEmptyFile, {});
    case PrepareProblem::kNotText:
      return NotSent(OutcomeKind::kNotText, {});
    case PrepareProblem::kNone:
    case PrepareProblem::kBadHeader:
      break;
  }
  return std::nullopt;
}

void LogUnknownKeys(FrontEnd& frontEnd, const PreparedArticle& article,
                    const std::filesystem::path& file) {
  const std::vector<std::string>& unknown = article.header.unknownKeys;
  if (unknown.empty()) return;
  std::string keys;
  for (const std::string& key : unknown) keys += (keys.empty() ? "" : ", ") + key;
  frontEnd.AppendLog(Utf8ToAnsi("文章头中的键未使用（" + keys + "）：" +
                                DisplayUtf8(PathUtf8(file.filename())) + "\r\n"));
}

// Each local image goes up before the save, which is never sent without all of them: the body
// with the images' addresses, the thumbnail's address in `fields.picname`.
std::optional<SendResult> UploadImages(const SendContext& send, PreparedArticle& article,
                                       ArticleFields& fields, std::vector<UploadedImage>& images) {
  const auto upload = [&](UploadKind kind, const std::string& reference,
                          std::string& url) -> std::optional<SendResult> {
    const ImageFile image = ReadLocalImage(article.folder, reference);
    if (!image.error.empty()) return NotSent(OutcomeKind::kImageFailed, image.error, images);
    const UploadAnswer answer = send.uploads.Upload(kind, PathUtf8(image.path), [&] {
      return UploadImage(send.session, send.site, kind, image);
    });
    if (answer.notLoggedIn) return NotSent(OutcomeKind::kNotLoggedIn, {}, images);
    if (answer.url.empty()) {
      return NotSent(OutcomeKind::kImageFailed, reference + "：" + answer.error, images);
    }
    url = answer.url;
    // A thumbnail sent inside the save has no address of its own until the site stores it.
    images.push_back(
        {reference, IsInlineThumbnail(url) ? std::string() : url, kind == UploadKind::kThumbnail});
    return std::nullopt;
  };
  std::vector<std::string> urls(article.localReferences.size());
  for (size_t i = 0; i < urls.size(); ++i) {
    const ImageReference& ref = article.references[article.localReferences[i]];
    if (auto failed = upload(UploadKind::kBodyImage, ref.value, urls[i])) return failed;
  }
  // The body moves on: a large article is never held twice.
  fields.body = urls.empty() ? std::move(article.body) : BodyWithImageUrls(article, urls);
  if (article.thumbnailIsLocal) {
    if (auto failed = upload(UploadKind::kThumbnail, article.thumbnail, fields.picname)) {
      return failed;
    }
  } else {
    fields.picname = article.thumbnail;
  }
  return std::nullopt;
}

ArticleFields FieldsOf(const PreparedArticle& article) {
  ArticleFields fields;
  const ArticleHeader& header = article.header;
  fields.title = article.title;
  fields.keywords = article.keywords;
  fields.source = article.source;
  fields.pubdate = article.pubdate;
  fields.flags = article.flags;
  fields.weight = article.weight;
  fields.shortTitle = header.shortTitle.value_or("");
  fields.tags = header.tags.value_or("");
  fields.writer = header.writer.value_or("");
  fields.description = header.description.value_or("");
  return fields;
}

SendResult PostNew(const SendContext& send, ArticleFields fields,
                   std::vector<UploadedImage> images) {
  const std::string bodySha256 = BodySha256(fields.body);
  const std::string pubdate = fields.pubdate;
  const long long typeId = fields.typeId;
  const Bytes form = BuildArticleFormInPlace(fields, send.site.charset);
  const SaveAnswer answer = PostSave(send, "article_add.php", form);
  SendResult result;
  result.accepted = answer.text.find(ui::kSuccessWordUtf8) != std::string::npos;
  result.outcome = ClassifySaveAnswer(result.accepted, answer.text, answer.report);
  result.typeId = typeId;
  if (result.accepted) {
    result.afterSaveTasks = AfterSaveTaskUrl(answer.text);
    const SavedArticle saved = ReadSavedArticle(answer.text, send.site.adminBase);
    result.outcome.aid = saved.aid;
    result.outcome.url = saved.url;
  }
  result.outcome.images = std::move(images);
  result.outcome.bodySha256 = bodySha256;
  result.outcome.pubdate = pubdate;
  return result;
}

// The send once the file is read: what is checked on the site first for an update, the images,
// the save.
SendResult SendPrepared(const SendContext& send, PreparedArticle& article,
                        const ArticleUpdate* update) {
  std::optional<UpdateCheck> check;
  if (update != nullptr) {
    // An update looks at the article on the site before anything is sent, images included.
    check = CheckUpdate(send, *update, article);
    if (check->failed) return *check->failed;
  }
  ArticleFields fields = FieldsOf(article);
  fields.typeId = send.frontEnd.SelectedCategoryId();
  if (article.header.category) {
    const std::optional<long long> id = CategoryId(send.site, *article.header.category);
    if (!id) return NotSent(OutcomeKind::kBadHeader, "栏目不存在：" + *article.header.category);
    fields.typeId = *id;
  }
  std::vector<UploadedImage> images;
  if (auto failed = UploadImages(send, article, fields, images)) return *failed;
  if (check) return PostEdit(send, *check, article, std::move(fields), std::move(images));
  return PostNew(send, std::move(fields), std::move(images));
}

SendResult SendOrEdit(FrontEnd& frontEnd, ProgramState& session, int row,
                      const SendOptions& options, const ArticleUpdate* update) {
  const std::string cellPath = frontEnd.Articles().GetCellText(row, kColumnPath);
  if (cellPath.empty()) return NotSent(OutcomeKind::kFileUnreadable, "没有文件路径");
  const std::filesystem::path file = PathFromCellText(cellPath);
  // Taken once: every request of this send goes to one site in one charset.
  std::shared_ptr<const SiteOfSession> site = SiteOf(session);
  const bool elsewhere = site != nullptr && options.runSite != nullptr &&
                         site->adminBase != options.runSite->adminBase;
  if (site == nullptr) site = options.runSite;
  Sha256 hash;
  ArticleSource source;
  source.file = file;
  source.followLinks = options.followLinks;
  source.onBytes = [&hash](std::string_view block) { hash.Update(block); };
  PreparedArticle article = PrepareArticle(source, DefaultsOf(frontEnd, row));
  SendResult result = [&] {
    if (std::optional<SendResult> failed = FileProblem(article)) return *failed;
    if (options.addressUnusable) return NotSent(OutcomeKind::kBadAddress, {});
    // Never to a site the run was not started for.
    if (site == nullptr || elsewhere) return NotSent(OutcomeKind::kNotLoggedIn, {});
    if (article.problem == PrepareProblem::kBadHeader) {
      return NotSent(OutcomeKind::kBadHeader, article.message);
    }
    LogUnknownKeys(frontEnd, article, file);
    ImageUploads ownUploads;
    const SendContext send{frontEnd, session, *site,
                           options.uploads != nullptr ? *options.uploads : ownUploads,
                           options.timeoutSeconds};
    return SendPrepared(send, article, update);
  }();
  if (article.fileSize >= 0) {
    result.outcome.fileSha256 = hash.FinishHex();
    result.outcome.fileSize = article.fileSize;
  }
  return result;
}

}  // namespace

SendResult SendArticle(FrontEnd& frontEnd, ProgramState& session, int row,
                       const SendOptions& options) {
  return SendOrEdit(frontEnd, session, row, options, nullptr);
}

SendResult EditArticle(FrontEnd& frontEnd, ProgramState& session, int row,
                       const ArticleUpdate& update, const SendOptions& options) {
  return SendOrEdit(frontEnd, session, row, options, &update);
}

}  // namespace qv
