/*
 * Signals from the window's edit boxes and category box copy their contents into members guarded
 * by mirrorMutex_, and the getters answer from those copies on the calling thread. Work on widgets
 * goes the other way: OnWindowThread runs a closure at once on the GUI thread or posts it to
 * context_, and the closure checks window_ there. Category changes and captcha questions hold the
 * caller until the closure has run; log lines from other threads do not.
 */
#include "app/qt_window_port.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QThread>
#include <utility>

#include "app/captcha_dialog.h"
#include "app/control_names.h"
#include "text/codepage.h"

namespace qv {
namespace {

bool OnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

QtWindowPort::QtWindowPort(MainWindow& window, ArticleTable& articles)
    : window_(&window), articles_(articles) {
  // Edits nested in other widgets, or added to the window later, are not mirrored, so looking them
  // up gives an empty text.
  for (QLineEdit* edit : window.findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
    const std::string name = edit->objectName().toStdString();
    if (name.empty()) continue;
    // textChanged reports later edits only, so the starting text is stored here. No lock is needed
    // while the port is still being built.
    texts_[name] = edit->text().toStdString();
    QObject::connect(edit, &QLineEdit::textChanged, &context_, [this, name](const QString& text) {
      // Converting before locking keeps readers waiting only for a lookup and a swap; the old
      // text, now in utf8, is freed after the lock is released.
      std::string utf8 = text.toStdString();
      std::lock_guard lock(mirrorMutex_);
      texts_[name].swap(utf8);
    });
  }

  QComboBox* category = &window.CategoryBox();
  const std::string categoryName = category->objectName().toStdString();
  texts_[categoryName] = category->currentText().toStdString();
  QObject::connect(category, &QComboBox::editTextChanged, &context_,
                   [this, categoryName](const QString& text) {
                     std::string utf8 = text.toStdString();
                     std::lock_guard lock(mirrorMutex_);
                     texts_[categoryName].swap(utf8);
                   });
  QObject::connect(category, &QComboBox::currentIndexChanged, &context_,
                   [this] { MirrorCategory(); });
  QAbstractItemModel* items = category->model();
  // The selected item's value can change while the index stays the same, so the model's signals
  // refresh the mirror too.
  QObject::connect(items, &QAbstractItemModel::rowsInserted, &context_,
                   [this] { MirrorCategory(); });
  QObject::connect(items, &QAbstractItemModel::rowsRemoved, &context_,
                   [this] { MirrorCategory(); });
  QObject::connect(items, &QAbstractItemModel::dataChanged, &context_,
                   [this] { MirrorCategory(); });
  MirrorCategory();
}

QtWindowPort::~QtWindowPort() = default;

// Stores -1 when nothing is selected or the window is gone; an item whose data is no number gives
// 0.
void QtWindowPort::MirrorCategory() {
  long long value = -1;
  if (window_) {
    const QComboBox& box = window_->CategoryBox();
    const int index = box.currentIndex();
    if (index >= 0) value = box.itemData(index).toLongLong();
  }
  std::lock_guard lock(mirrorMutex_);
  selectedCategoryValue_ = value;
}

std::string QtWindowPort::ControlTextUtf8(std::string_view name) {
  std::lock_guard lock(mirrorMutex_);
  const auto it = texts_.find(name);
  return it == texts_.end() ? std::string() : it->second;
}

Text QtWindowPort::ControlText(std::string_view name) { return Utf8ToAnsi(ControlTextUtf8(name)); }

Text QtWindowPort::SettingText(Setting setting) { return ControlText(ControlForSetting(setting)); }

std::string QtWindowPort::SettingUtf8(Setting setting) {
  return ControlTextUtf8(ControlForSetting(setting));
}

// With wait set, the caller sleeps until the window's thread handles events, so that thread must
// not itself be blocked on the caller.
void QtWindowPort::OnWindowThread(std::function<void()> call, bool wait) {
  if (OnGuiThread()) {
    call();
    return;
  }
  // A blocking call from the window's own thread would deadlock; that case ran directly above.
  QMetaObject::invokeMethod(&context_, std::move(call),
                            wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void QtWindowPort::InsertCategory(int position, const Text& name, long long value) {
  const QString text = QString::fromUtf8(AnsiToUtf8(name));
  OnWindowThread(
      [this, position, text, value] {
        if (window_) window_->CategoryBox().insertItem(position, text, QVariant::fromValue(value));
        MirrorCategory();
      },
      true);
}

void QtWindowPort::SelectCategory(int index) {
  OnWindowThread(
      [this, index] {
        if (window_) window_->CategoryBox().setCurrentIndex(index);
        MirrorCategory();
      },
      true);
}

long long QtWindowPort::SelectedCategoryId() {
  std::lock_guard lock(mirrorMutex_);
  return selectedCategoryValue_;
}

void QtWindowPort::AppendLog(const Text& text) {
  // The closure may run after this call returns, so it owns a converted copy instead of referring
  // to text.
  const QString shown = QString::fromUtf8(AnsiToUtf8(text));
  OnWindowThread(
      [this, shown] {
        if (window_) window_->AppendLog(shown);
      },
      false);
}

ArticleList& QtWindowPort::Articles() { return articles_; }

OutcomeTable& QtWindowPort::Outcomes() { return articles_.Outcomes(); }

std::optional<std::string> QtWindowPort::AskCaptchaCode(const CaptchaQuestion& question) {
  captchaQuestions_.fetch_add(1);
  std::optional<std::string> code;
  // Capturing question and code by reference relies on the waiting call: both outlive the closure.
  // If the window is gone, code stays empty.
  OnWindowThread(
      [this, &question, &code] {
        if (!window_) return;
        CaptchaDialog dialog(question.image, QString::fromUtf8(question.message), question.newImage,
                             window_);
        code = dialog.Ask();
      },
      true);
  return code;
}

void QtWindowPort::ProcessPendingEvents() { ProcessWindowEvents(); }

}  // namespace qv
