// QtWindowPort: the window as the login and the publishing run see it.
//
// Workers never wait for the window's thread to read a control: every edit box's text (and the
// category box's selected value) is mirrored under a mutex, updated synchronously on the window's
// thread whenever the text changes, so a read from any thread gives the text of that moment.
// Appends to the run log are queued to the window's thread. The port must outlive every thread
// that uses it; the window may go first (its calls then do nothing).
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "backend/article_table.h"
#include "app/main_window.h"
#include "backend/front_end.h"

namespace qv {

class QtWindowPort final : public FrontEnd {
 public:
  // Window's thread only; reads the controls' current texts.
  QtWindowPort(MainWindow& window, ArticleTable& articles);
  ~QtWindowPort() override;

  QtWindowPort(const QtWindowPort&) = delete;
  QtWindowPort& operator=(const QtWindowPort&) = delete;

  // A control's text read at the moment of the call, by objectName ("编辑框_域名", ...).
  Text ControlText(std::string_view name);
  std::string ControlTextUtf8(std::string_view name);

  // Settings are the edit boxes of the same names, read afresh every time.
  Text SettingText(Setting setting) override;
  std::string SettingUtf8(Setting setting) override;
  // From another thread than the window's they wait for it.
  void InsertCategory(int position, const Text& name, long long id) override;
  void SelectCategory(int index) override;
  long long SelectedCategoryId() override;
  ArticleList& Articles() override;
  OutcomeTable& Outcomes() override;
  void AppendLog(const Text& text) override;
  // Shows the captcha dialog over the window and waits for the answer.
  std::optional<std::string> AskCaptchaCode(const CaptchaQuestion& question) override;
  void ProcessPendingEvents() override;

  // How many captcha questions the window has asked so far (any thread).
  int CaptchaQuestions() const { return captchaQuestions_.load(); }

 private:
  void OnWindowThread(std::function<void()> call, bool wait);
  void MirrorCategory();  // window's thread

  QObject context_;              // lives on the window's thread; queued calls run through it
  QPointer<MainWindow> window_;  // read on the window's thread only
  ArticleTable& articles_;

  std::mutex mirrorMutex_;
  std::map<std::string, std::string, std::less<>> texts_;  // objectName -> UTF-8 text
  long long selectedCategoryValue_ = -1;
  std::atomic<int> captchaQuestions_{0};
};

}  // namespace qv
