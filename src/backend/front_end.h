// What the core needs of a front end (the window, the command line, a test): settings read at the
// moment they are needed, the category choice, the article list with its marks and outcomes, log
// lines, and questions for a person. Each front end maps its own controls or options onto it.
// Every operation is safe from any thread and never blocks on a lock held around an HTTP exchange.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend/outcome.h"
#include "import/article_list.h"
#include "text/text.h"

namespace qv {

enum class Setting {
  kSiteAddress,     // scheme and host of the backend
  kAdminDirectory,  // "/dede/"
  kAccount,
  kPassword,
  kKeywords,
  kSource,
  kArticleCount,  // how many rows a run sends, as typed
  kWorkerCount,   // how many articles are sent at the same time, as typed
};

// The site wants a log-in captcha code.
struct CaptchaQuestion {
  Bytes image;          // as the site sent it; it may not decode
  std::string message;  // UTF-8; empty the first time, says so when the last code was wrong
  // Fetches another image (as the site's own page does); blocks on the network, callable from any
  // thread while the question is open.
  std::function<Bytes()> newImage;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // A setting's current value: as code page 936, and as UTF-8 for values that go into a form.
  virtual Text SettingText(Setting setting) = 0;
  virtual std::string SettingUtf8(Setting setting) = 0;

  // The category choice: insert an item (name in 936) at a 0-based position; select one by
  // index; the id of the selected one, -1 when none is selected.
  virtual void InsertCategory(int position, const Text& name, long long id) = 0;
  virtual void SelectCategory(int index) = 0;
  virtual long long SelectedCategoryId() = 0;

  virtual ArticleList& Articles() = 0;
  // Why each row a run touched got its mark.
  virtual OutcomeTable& Outcomes() = 0;

  // Appends a code page 936 text to the run log; no line break added.
  virtual void AppendLog(const Text& text) = 0;

  // Asks a person for the captcha code; nothing when they cancel or nobody can answer.
  virtual std::optional<std::string> AskCaptchaCode(const CaptchaQuestion& question) = 0;

  // Lets the front end's own thread handle its waiting events; does nothing elsewhere.
  virtual void ProcessPendingEvents() = 0;
};

}  // namespace qv
