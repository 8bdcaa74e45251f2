// A front end without a window: control texts, the category box and the run log in memory, over
// the real article table. Thread-safe like the real window's port.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <deque>
#include <functional>
#include <optional>
#include "backend/article_table.h"
#include "app/control_names.h"

#include "backend/front_end.h"
#include "text/codepage.h"

namespace qv::testing {

class HeadlessWindow : public FrontEnd {
 public:
  HeadlessWindow() {
    // The window's start-up texts that the workflows read.
    texts_ = {{"编辑框_域名", "http://127.0.0.1"},
              {"编辑框_目录", "/dede/"},
              {"编辑框_账号", "admin"},
              {"编辑框_密码", ""},
              {"编辑框_关键词", ""},
              {"编辑框_文章来源", "www.baidu.com"},
              {"编辑框_更新数量", "2"},
              {"编辑框_线程数量", "2"}};
    categories_.push_back({Utf8ToAnsi("请选择栏目.."), 0});
  }

  // Sets a control's text (UTF-8), as the user typing would.
  void SetText(const std::string& name, const std::string& utf8) {
    std::lock_guard lock(mutex_);
    texts_[name] = utf8;
  }
  Text SettingText(Setting setting) override { return Utf8ToAnsi(SettingUtf8(setting)); }
  std::string SettingUtf8(Setting setting) override {
    return ControlTextUtf8(ControlForSetting(setting));
  }
  std::string ControlTextUtf8(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = texts_.find(std::string(name));
    return it == texts_.end() ? std::string() : it->second;
  }
  void InsertCategory(int position, const Text& name, long long value) override {
    std::lock_guard lock(mutex_);
    if (position < 0 || position > static_cast<int>(categories_.size())) {
      position = static_cast<int>(categories_.size());
    }
    categories_.insert(categories_.begin() + position, {name, value});
    if (selected_ >= position) ++selected_;
  }
  void SelectCategory(int index) override {
    std::lock_guard lock(mutex_);
    selected_ = (index >= 0 && index < static_cast<int>(categories_.size())) ? index : -1;
  }
  long long SelectedCategoryId() override {
    std::lock_guard lock(mutex_);
    return selected_ < 0 ? -1 : categories_[selected_].second;
  }
  void AppendLog(const Text& text) override {
    std::lock_guard lock(mutex_);
    log_ += text;
  }
  ArticleList& Articles() override { return table_; }
  OutcomeTable& Outcomes() override { return table_.Outcomes(); }
  // Answers captcha questions from a script: each answer is given a question (the image bytes
  // and message, and a way to fetch a new image) and gives a code or nothing (cancel).
  using CaptchaAnswerer = std::function<std::optional<std::string>(const CaptchaQuestion&)>;
  void AnswerCaptchas(CaptchaAnswerer answerer) {
    std::lock_guard lock(mutex_);
    captchaAnswerer_ = std::move(answerer);
  }
  std::optional<std::string> AskCaptchaCode(const CaptchaQuestion& question) override {
    CaptchaAnswerer answerer;
    {
      std::lock_guard lock(mutex_);
      ++captchaQuestions_;
      captchaMessages_.push_back(question.message);
      answerer = captchaAnswerer_;
    }
    return answerer ? answerer(question) : std::nullopt;
  }
  int CaptchaQuestions() {
    std::lock_guard lock(mutex_);
    return captchaQuestions_;
  }
  std::vector<std::string> CaptchaMessages() {
    std::lock_guard lock(mutex_);
    return captchaMessages_;
  }
  void ProcessPendingEvents() override {}

  // Test views (categories as UTF-8).
  std::string LogUtf8() {
    std::lock_guard lock(mutex_);
    return AnsiToUtf8(log_);
  }
  std::vector<std::pair<std::string, long long>> CategoriesUtf8() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, long long>> out;
    for (const auto& [name, value] : categories_) out.emplace_back(AnsiToUtf8(name), value);
    return out;
  }
  int SelectedIndex() {
    std::lock_guard lock(mutex_);
    return selected_;
  }
  ArticleTable& Table() { return table_; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> texts_;
  std::vector<std::pair<Text, long long>> categories_;
  int selected_ = 0;
  Text log_;
  CaptchaAnswerer captchaAnswerer_;
  int captchaQuestions_ = 0;
  std::vector<std::string> captchaMessages_;
  ArticleTable table_;
};

}  // namespace qv::testing
