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
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/article_table.h"
#include "app/main_window.h"
#include "backend/window_port.h"

namespace qv {

class QtWindowPort final : public WindowPort {
 public:
  // Window's thread only; reads the controls' current texts.
  QtWindowPort(MainWindow& window, ArticleTable& articles);
  ~QtWindowPort() override;

  QtWindowPort(const QtWindowPort&) = delete;
  QtWindowPort& operator=(const QtWindowPort&) = delete;

  Text ControlText(std::string_view name) override;
  std::string ControlTextUtf8(std::string_view name) override;
  // Meant for the window's thread (the login); from another thread they wait for it.
  void InsertCategory(int position, const Text& name, long long value) override;
  void SelectCategory(int index) override;
  long long SelectedCategoryValue() override;
  void AppendLog(const Text& text) override;
  ArticleList& Articles() override;
  void ProcessPendingEvents() override;

 private:
  void OnWindowThread(std::function<void()> call, bool wait);
  void MirrorCategory();  // window's thread

  QObject context_;              // lives on the window's thread; queued calls run through it
  QPointer<MainWindow> window_;  // read on the window's thread only
  ArticleTable& articles_;

  std::mutex mirrorMutex_;
  std::map<std::string, std::string, std::less<>> texts_;  // objectName -> UTF-8 text
  long long selectedCategoryValue_ = -1;
};

}  // namespace qv
