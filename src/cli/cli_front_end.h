// The command line as the core sees it: the options are the settings, the categories live in
// memory, the articles in an ArticleTable, log lines go to stderr, and captcha questions are asked
// on the terminal.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/article_table.h"
#include "backend/front_end.h"
#include "cli/console.h"

namespace qv::cli {

// The settings a command maps its options onto (UTF-8).
struct CliSettings {
  std::string siteAddress;
  std::string adminDirectory = "/dede/";
  std::string account;
  std::string password;
  std::string keywords;
  std::string source;
  int articleCount = 0;
  int workerCount = 1;
};

class CliFrontEnd final : public FrontEnd {
 public:
  CliFrontEnd(CliSettings settings, Console& console);

  Text SettingText(Setting setting) override;
  std::string SettingUtf8(Setting setting) override;

  void InsertCategory(int position, const Text& name, long long id) override;
  void SelectCategory(int index) override;
  long long SelectedCategoryId() override;

  ArticleList& Articles() override { return articles_; }
  OutcomeTable& Outcomes() override { return articles_.Outcomes(); }

  // Lines go to stderr while log echo is on; every text is kept for LogLines.
  void AppendLog(const Text& text) override;
  // On a terminal: the image goes to a private temporary file whose path is shown, and the code is
  // read from the terminal ("r" fetches a new image, an empty answer cancels). Without a terminal
  // nobody can answer: nothing.
  std::optional<std::string> AskCaptchaCode(const CaptchaQuestion& question) override;
  void ProcessPendingEvents() override {}

  // --- for the commands ---
  struct Category {
    long long id = 0;
    std::string name;  // UTF-8, as the site shows it (sub-categories start with "─")
  };
  std::vector<Category> Categories();
  // Selects the category with this id; false when there is none.
  bool SelectCategoryById(long long id);
  void SetArticleCount(int count);
  void SetLogEcho(bool on);
  std::vector<std::string> LogLines();  // UTF-8, without line breaks
  // Why the last log-in failed (UTF-8, one line), as the core's log line after "登录失败！" said;
  // empty when none failed.
  std::string LoginFailure();
  bool CaptchaAsked() const { return captchaAsked_.load(); }
  bool CaptchaWithoutTerminal() const { return captchaWithoutTerminal_.load(); }

 private:
  Console& console_;
  std::mutex mutex_;
  CliSettings settings_;
  std::vector<std::pair<Text, long long>> categories_;  // name in code page 936, id
  int selected_ = -1;
  bool logEcho_ = true;
  std::vector<std::string> log_;
  bool afterLoginFailed_ = false;  // the next log text is the log-in's failure reason
  std::string loginFailure_;
  ArticleTable articles_;
  std::atomic<bool> captchaAsked_{false};
  std::atomic<bool> captchaWithoutTerminal_{false};
};

}  // namespace qv::cli
