#include "app/published_marks.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/article_view.h"
#include "backend/published.h"
#include "backend/site_address.h"
#include "text/codepage.h"
#include "text/path_text.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

std::optional<LedgerSite> SiteOfFields(FrontEnd& frontEnd) {
  const std::optional<std::string> base =
      AdminBaseUrl(frontEnd.SettingUtf8(Setting::kSiteAddress),
                   frontEnd.SettingUtf8(Setting::kAdminDirectory));
  if (!base) return std::nullopt;
  return LedgerSiteFromBaseUrl(*base);
}

bool SameSite(const LedgerSite& a, const LedgerSite& b) {
  return a.origin == b.origin && a.adminDir == b.adminDir;
}

// The outcome a row marked from the ledger shows: accepted, its article, and when.
Outcome PublishedOutcome(const LedgerState& state, bool changed) {
  Outcome outcome;
  outcome.kind = OutcomeKind::kAccepted;
  outcome.aid = state.aid;
  outcome.url = state.url;
  outcome.bodySha256 = state.bodySha256;
  outcome.message = PublishedText(state.publishedAt, state.url, changed);
  return outcome;
}

// The tooltip of a changed file's row that a run passed over.
constexpr char kNotUpdated[] = "\n文件在发布后改过，没有更新";

// "已于 2026-12-18 10:00 更新：<url>" (local time), the update's notes on a line of their own.
std::string UpdatedText(const std::string& url, const std::string& notes) {
  std::string text = "已于 " +
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                         .toStdString() +
                     " 更新";
  if (!url.empty()) text += "：" + url;
  if (!notes.empty()) text += "\n" + notes;
  return text;
}

void Log(FrontEnd& frontEnd, const std::string& utf8Line) {
  frontEnd.AppendLog(Utf8ToAnsi(utf8Line + "\r\n"));
}

// What a run shares between its hooks: the ledgers of its folders and the rows' files.
struct RunLedgers {
  struct Row {
    Ledger* ledger = nullptr;
    LedgerFile file;
    bool lookUp = false;  // its last send may have stored it: search its title first
    bool passOver = false;  // an update asked for a file that no longer differs: nothing to do
    std::optional<ArticleUpdate> update;
    std::string previousUrl;  // the article's page before an update
  };
  std::map<fs::path, std::unique_ptr<Ledger>> ledgers;
  std::map<int, Row> rows;
  std::optional<std::set<int>> only;
  std::mutex editedMutex;
  std::vector<int> edited;  // rows whose article someone edited on the site
  long long categoryId = 0;
  long long waitUntil = 0;  // earlier runs' sends may still be stored until then
  std::atomic<bool> failed{false};

  Row* Find(int row) {
    const auto it = rows.find(row);
    return it == rows.end() ? nullptr : &it->second;
  }
};

// The longest a send of the window's run may go on after its "sending" line: the request
// object's time-outs (connect and answer, 15 s each) and a few seconds of slack.
constexpr int kWindowSendWaitSeconds = 35;

// The ledger of `folder` for this run, opened on first use; null, with a line in the run log,
// when it cannot be used.
Ledger* OpenRunLedger(RunLedgers& run, const fs::path& folder, const LedgerSite& site,
                      FrontEnd& frontEnd, std::set<std::string>& toldDataFolder) {
  const auto it = run.ledgers.find(folder);
  if (it != run.ledgers.end()) return it->second.get();
  FolderLedger opened = OpenFolderLedger(folder, site, true);
  if (!opened.ledger) {
    Log(frontEnd, opened.message + "；没有发送任何文章");
    return nullptr;
  }
  const std::string shown = PathUtf8(folder);
  if (opened.inDataFolder && toldDataFolder.insert(shown).second) {
    Log(frontEnd, "文件夹 " + shown + " 无法写入，台账保存在 " + PathUtf8(opened.ledger->path()));
  }
  for (const auto& [line, why] : opened.ledger->BrokenLines()) {
    Log(frontEnd, "台账 " + PathUtf8(opened.ledger->path()) + " 第 " + std::to_string(line) +
                      " 行无法读取（" + why + "），已忽略");
  }
  return run.ledgers.emplace(folder, std::move(opened.ledger)).first->second.get();
}

// What the run does with one row's file, given what its ledger says of it.
RunLedgers::Row PlanRow(Ledger& ledger, const LedgerState* state, const fs::path& path, bool update,
                        bool force, bool resend) {
  RunLedgers::Row entry;
  entry.ledger = &ledger;
  // The send reads the file and gives its hash; only a file the ledger knows is read before,
  // to tell whether it changed since, or for the line of an article found on the site.
  if (JudgeFile(state) != LedgerVerdict::kNew) entry.file = DescribeFile(path);
  entry.file.name = PathUtf8(path.filename());
  if (update) {
    if (state != nullptr) {
      entry.update = UpdateFor(*state, entry.file.sha256, force);
      entry.previousUrl = state->url;
    }
    entry.passOver = !entry.update;
  }
  entry.lookUp = !resend && !entry.update && JudgeFile(state) == LedgerVerdict::kUncertain;
  return entry;
}

// An earlier run that ended during its sends may have requests still waiting at the site: the
// title searches wait for them, before any row of this run is sent.
void WaitForEarlierSends(const std::shared_ptr<RunLedgers>& run, bool anyInFlight,
                         RunPolicy& policy, FrontEnd& frontEnd) {
  for (const auto& [folder, ledger] : run->ledgers) {
    run->waitUntil =
        std::max(run->waitUntil,
                 EarlierSendsEnd(*ledger, anyInFlight, kWindowSendWaitSeconds, std::time(nullptr)));
  }
  if (run->waitUntil <= std::time(nullptr)) return;
  auto open = std::move(policy.openSessions);
  policy.openSessions = [run, open, &frontEnd](const std::atomic<bool>& stopping) {
    const long long seconds = run->waitUntil - static_cast<long long>(std::time(nullptr));
    if (seconds > 0) {
      Log(frontEnd, "上次发布中断时有文章正在发送，请求可能还在网站上排队：等待 " +
                        std::to_string(seconds) + " 秒后再查网站上是否已有这些文章");
    }
    while (!stopping.load() && std::time(nullptr) < run->waitUntil) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return open ? open(stopping) : std::vector<ProgramState*>{};
  };
}

// Before a row of the run is sent: the title search of a file whose last send may have stored
// it, then the ledger's "sending" line. False: the row is not sent.
bool BeforeSend(RunLedgers& run, FrontEnd& frontEnd, int row, ProgramState& session) {
  RunLedgers::Row* entry = run.Find(row);
  if (entry == nullptr) return true;
  if (entry->passOver || run.failed.load()) return false;
  ArticleList& list = frontEnd.Articles();
  if (entry->lookUp) {
    const TitleSearch search =
        FindArticleByTitle(frontEnd, session, list.GetCellText(row, kColumnTitle));
    if (search.answered && search.found) {
      Outcome found{OutcomeKind::kAccepted, 0, 0, {}};
      found.aid = search.aid;
      found.message = "网站上已有此文章（上次发送没有确切结果，未重发）";
      entry->ledger->Append(AcceptedRecord(LedgerEvent::kFound, run.categoryId, entry->file,
                                           OutcomeKindName(OutcomeKind::kAccepted), 0,
                                           OutcomeText(Outcome{OutcomeKind::kAccepted, 0, 0, {}}),
                                           search.aid, {}, {}),
                            false);
      frontEnd.Outcomes().Set(row, found);
      list.SetCellText(row, kColumnStatus, kSuccessMark);
      return false;
    }
    if (!search.answered) {
      Outcome unknown{OutcomeKind::kNoAnswer, 0, 0,
                      "无法确认上次的发送是否已发布（网站的标题搜索没有应答），未重发"};
      frontEnd.Outcomes().Set(row, unknown);
      list.SetCellText(row, kColumnStatus, kFailureMark);
      return false;
    }
  }
  // Never send what the ledger does not say is being sent.
  LedgerRecord sending;
  sending.event = LedgerEvent::kSending;
  sending.categoryId = run.categoryId;
  sending.file = entry->file;
  sending.waitSeconds = kWindowSendWaitSeconds;
  if (!entry->ledger->Append(sending, true)) {
    if (!run.failed.exchange(true)) {
      Log(frontEnd, "无法写入台账 " + PathUtf8(entry->ledger->path()) + "，停止发布");
      StopPublishing();
    }
    return false;
  }
  return true;
}

// After a row was sent: its mark's tooltip and the ledger's line of what the site said.
void AfterSend(RunLedgers& run, FrontEnd& frontEnd, int row, const Outcome& outcome) {
  RunLedgers::Row* entry = run.Find(row);
  if (entry == nullptr) return;
  // The file as the send read it: what went to the site, not what was there before.
  if (outcome.fileSize >= 0) {
    entry->file.size = outcome.fileSize;
    entry->file.sha256 = outcome.fileSha256;
  }
  const bool accepted = frontEnd.Articles().GetCellText(row, kColumnStatus) == kSuccessMark;
  LedgerRecord record;
  if (accepted) {
    Outcome shown = outcome;
    if (outcome.updated) {
      // An answer that names no page leaves the article where it was.
      if (shown.url.empty()) shown.url = entry->previousUrl;
      // The tooltip says it all; the notes (a category left behind, tags the site kept) stay.
      shown.updated = false;
      shown.message = UpdatedText(shown.url, outcome.message);
    } else {
      shown.message = PublishedText(static_cast<long long>(std::time(nullptr)), outcome.url, false);
    }
    record = AcceptedRecord(LedgerEvent::kSent, run.categoryId, entry->file,
                            OutcomeKindName(outcome.kind), outcome.httpStatus, OutcomeText(outcome),
                            shown.aid, shown.url, outcome.bodySha256, outcome.pubdate);
    frontEnd.Outcomes().Set(row, std::move(shown));
  } else {
    if (outcome.kind == OutcomeKind::kEditedOnSite) {
      std::lock_guard lock(run.editedMutex);
      run.edited.push_back(row);
    }
    record.event = LedgerEvent::kSent;
    record.categoryId = run.categoryId;
    record.file = entry->file;
    record.outcome = OutcomeKindName(outcome.kind);
    record.httpStatus = outcome.httpStatus;
    record.text = OutcomeText(outcome);
  }
  for (const UploadedImage& image : outcome.images)
    record.images.emplace_back(image.file, image.url);
  entry->ledger->AppendSoon(record);
}

}  // namespace

const char PublishedMarks::kOpenArticleItem[] = "打开文章";
const char PublishedMarks::kCopyLinkItem[] = "复制文章链接";

PublishedMarks::PublishedMarks(MainWindow& window, QtWindowPort& port)
    : QObject(&window), window_(window), port_(port) {
  QMenu& menu = window.FileMenu();
  open_ = menu.addAction(QString::fromUtf8(kOpenArticleItem));
  open_->setObjectName(QString::fromUtf8(kOpenArticleItem));
  copy_ = menu.addAction(QString::fromUtf8(kCopyLinkItem));
  copy_->setObjectName(QString::fromUtf8(kCopyLinkItem));
  open_->setEnabled(false);
  copy_->setEnabled(false);
  connect(open_, &QAction::triggered, this, [this] { OpenArticle(menuRow_); });
  connect(copy_, &QAction::triggered, this, [this] { CopyArticleLink(menuRow_); });
  connect(&window.View(), &ArticleView::rightButtonReleased, this, &PublishedMarks::MenuAt);
  connect(&window.View(), &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) {
            if (index.isValid()) OpenArticle(index.row());
          });
  connect(&window, &MainWindow::articlesImported, this, &PublishedMarks::MarkRows);
}

void PublishedMarks::MenuAt(const QPoint& globalPos) {
  ArticleView& view = window_.View();
  const QModelIndex at = view.indexAt(view.viewport()->mapFromGlobal(globalPos));
  menuRow_ = at.isValid() ? at.row() : view.currentIndex().row();
  const bool linked = !ArticleLink(menuRow_).isEmpty();
  open_->setEnabled(linked);
  copy_->setEnabled(linked);
}

void PublishedMarks::LoggedIn() {
  const std::optional<LedgerSite> site = SiteOfFields(port_);
  if (!site) return;
  if (loggedIn_ && !SameSite(*site, site_)) {
    // The marks said what another site has.
    ArticleTable& table = window_.Articles();
    for (int row = 0; row < table.RowCount(); ++row) table.SetCellText(row, kColumnStatus, "");
    table.Outcomes().Clear();
  }
  site_ = *site;
  loggedIn_ = true;
  MarkRows();
}

void PublishedMarks::MarkRows() {
  if (!loggedIn_) return;
  ArticleTable& table = window_.Articles();
  std::map<fs::path, std::unique_ptr<Ledger>> ledgers;
  changed_.clear();
  for (int row = 0; row < table.RowCount(); ++row) {
    const fs::path path = PathFromCellText(table.GetCellText(row, kColumnPath));
    const fs::path folder = path.parent_path();
    auto it = ledgers.find(folder);
    if (it == ledgers.end()) {
      FolderLedger read = OpenFolderLedger(folder, site_, false);
      if (!read.ledger && read.error == Ledger::OpenError::kOtherSite) {
        Log(port_, read.message);
      }
      it = ledgers.emplace(folder, std::move(read.ledger)).first;
    }
    if (!it->second) continue;
    const LedgerState* state = it->second->Find(PathUtf8(path.filename()));
    if (JudgeFile(state) != LedgerVerdict::kPublished) continue;
    const bool changed = ChangedSincePublished(*state, DescribeFile(path).sha256);
    if (changed) changed_[row] = *state;
    // What a run of this window said of this very article (an update's notes, a title search's
    // find) says more than the ledger's line; a mark that said the file changed is made anew.
    const Outcome shown = table.Outcomes().Get(row);
    const Outcome unchanged = PublishedOutcome(*state, false);
    const bool saidChanged = shown.message == PublishedOutcome(*state, true).message ||
                             shown.message == unchanged.message + kNotUpdated;
    const bool same = !changed && !saidChanged &&
                      table.GetCellText(row, kColumnStatus) == kSuccessMark &&
                      shown.kind == OutcomeKind::kAccepted && !shown.message.empty() &&
                      shown.aid == state->aid && shown.url == state->url &&
                      shown.bodySha256 == state->bodySha256;
    if (!same) table.Outcomes().Set(row, changed ? PublishedOutcome(*state, true) : unchanged);
    table.SetCellText(row, kColumnStatus, kSuccessMark);
  }
}

std::vector<int> PublishedMarks::ChangedRowsOfNextRun() const {
  std::vector<int> rows;
  const int next = RowsOfNextRun(port_);
  ArticleTable& table = window_.Articles();
  for (const auto& [row, state] : changed_) {
    if (row < next && table.GetCellText(row, kColumnStatus) == kSuccessMark) rows.push_back(row);
  }
  return rows;
}

void PublishedMarks::PassOverChanged(const std::vector<int>& rows) {
  ArticleTable& table = window_.Articles();
  for (const int row : rows) {
    const auto it = changed_.find(row);
    if (it == changed_.end()) continue;
    Outcome outcome = PublishedOutcome(it->second, false);
    outcome.message += kNotUpdated;
    table.Outcomes().Set(row, std::move(outcome));
  }
}

bool PublishedMarks::PrepareRun(RunPolicy& policy, RunPlan plan) {
  const std::optional<LedgerSite> site = SiteOfFields(port_);
  if (!site) return true;  // the run itself says the address cannot be used
  auto run = std::make_shared<RunLedgers>();
  run->categoryId = port_.SelectedCategoryId();
  run->only = std::move(plan.only);
  FrontEnd& frontEnd = port_;
  ArticleTable& table = window_.Articles();
  const int rows = RowsOfNextRun(port_, policy.rowLimit);
  bool anyInFlight = false;
  for (int row = 0; row < rows; ++row) {
    if (run->only && !run->only->contains(row)) continue;
    const fs::path path = PathFromCellText(table.GetCellText(row, kColumnPath));
    Ledger* ledger = OpenRunLedger(*run, path.parent_path(), *site, frontEnd, toldDataFolder_);
    if (ledger == nullptr) return false;
    const LedgerState* state = ledger->Find(PathUtf8(path.filename()));
    // A row marked "√" that the re-send question let through is sent again on purpose.
    const bool resend = table.GetCellText(row, kColumnStatus) == kSuccessMark;
    RunLedgers::Row entry =
        PlanRow(*ledger, state, path, plan.update.contains(row), plan.force, resend);
    if (entry.lookUp && state->inFlight) anyInFlight = true;
    run->rows.emplace(row, std::move(entry));
  }

  WaitForEarlierSends(run, anyInFlight, policy, frontEnd);
  auto passOver = std::move(policy.beforeSend);
  policy.beforeSend = [run, passOver, &frontEnd](int row, ProgramState& session) {
    if (run->only && !run->only->contains(row)) return false;
    if (passOver && !passOver(row, session)) return false;
    return BeforeSend(*run, frontEnd, row, session);
  };
  policy.updateOf = [run](int row) -> std::optional<ArticleUpdate> {
    const RunLedgers::Row* entry = run->Find(row);
    return entry != nullptr ? entry->update : std::nullopt;
  };
  policy.afterSend = [run, &frontEnd](int row, const Outcome& outcome) {
    AfterSend(*run, frontEnd, row, outcome);
  };
  auto afterUpdates = std::move(policy.afterUpdates);
  policy.afterUpdates = [run, afterUpdates, &frontEnd, editedOnSite = std::move(plan.editedOnSite)](
                            const SiteUpdateReport& report) {
    for (const auto& [folder, ledger] : run->ledgers) {
      if (!ledger->Flush()) Log(frontEnd, "无法写入台账 " + PathUtf8(ledger->path()));
    }
    if (afterUpdates) afterUpdates(report);
    std::vector<int> edited;
    {
      std::lock_guard lock(run->editedMutex);
      edited = run->edited;
    }
    std::sort(edited.begin(), edited.end());
    if (!edited.empty() && editedOnSite) editedOnSite(std::move(edited));
  };
  return true;
}

QString PublishedMarks::ArticleLink(int row) const {
  ArticleTable& table = window_.Articles();
  if (row < 0 || row >= table.RowCount()) return {};
  if (table.GetCellText(row, kColumnStatus) != kSuccessMark) return {};
  const std::string url = table.Outcomes().Get(row).url;
  // Only a page of the web: never a local file or a program's scheme.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return {};
  return QString::fromStdString(url);
}

bool PublishedMarks::OpenArticle(int row) {
  const QString link = ArticleLink(row);
  if (link.isEmpty()) return false;
  return QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
}

bool PublishedMarks::CopyArticleLink(int row) {
  const QString link = ArticleLink(row);
  if (link.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(link);
  return true;
}

}  // namespace qv
