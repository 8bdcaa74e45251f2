/*
 * Serves the core's log-in and publishing code from memory and the terminal instead of a window.
 * Worker threads and the command may call in at once, so one mutex guards the settings, the
 * category list with its selection, and the log, while the two captcha flags are atomics set
 * outside it. Category names and log texts arrive in code page 936; names are converted when read
 * out, log texts when they arrive. The log also carries a small state: the text that follows the
 * log-in failure line is kept as the reason, which a command can fetch afterwards.
 */
#include "cli/cli_front_end.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "backend/ui_texts.h"
#include "cli/interrupt.h"
#include "cli/platform.h"
#include "cli/temp_file.h"
#include "text/codepage.h"
#include "text/path_text.h"

namespace qv::cli {
namespace {

// The file name ending that image viewers expect for these bytes.
const char* ImageSuffix(const Bytes& image) {
  // Only the leading signature bytes are compared. Data that matches none, an empty image
  // included, still gets a name, with ".img".
  if (image.starts_with("\x89PNG")) return ".png";
  if (image.starts_with("\xFF\xD8")) return ".jpg";
  if (image.starts_with("GIF8")) return ".gif";
  if (image.starts_with("BM")) return ".bmp";
  return ".img";
}

// Writes the image to a new file only this user can read; its path, or nothing.
std::optional<std::string> WritePrivateImage(const Bytes& image) {
#ifdef _WIN32
  // The user's own temporary folder (%TEMP%), which other users cannot read.
  wchar_t dir[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, dir);
  // When the buffer is too small the call returns the size it needs, so a length above MAX_PATH
  // means that dir holds no path.
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  std::string path = PathUtf8(std::filesystem::path(std::wstring(dir, length)) /
                              "quillvane-captcha-XXXXXX");
#else
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                     "/quillvane-captcha-XXXXXX";
#endif
  const std::string suffix = ImageSuffix(image);
  path += suffix;
  // The suffix length tells where the X's end, as they are no longer last in the name: for ".png"
  // 4 characters follow them.
  const int fd = CreateTempFile(path, static_cast<int>(suffix.size()));
  if (fd < 0) return std::nullopt;
  const bool written = WriteAll(fd, image);
  ::close(fd);
  // A partly written image is of no use to the user, so it is removed rather than left behind.
  if (!written) {
    RemoveFile(path);
    return std::nullopt;
  }
  return path;
}

// Strips trailing breaks only, so "a\r\nb\r\n" becomes "a\r\nb".
std::string WithoutLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

CliFrontEnd::CliFrontEnd(CliSettings settings, Console& console)
    : console_(console), settings_(std::move(settings)) {}

std::string CliFrontEnd::SettingUtf8(Setting setting) {
  std::lock_guard lock(mutex_);
  switch (setting) {
    case Setting::kSiteAddress: return settings_.siteAddress;
    case Setting::kAdminDirectory: return settings_.adminDirectory;
    case Setting::kAccount: return settings_.account;
    case Setting::kPassword: return settings_.password;
    case Setting::kKeywords: return settings_.keywords;
    case Setting::kSource: return settings_.source;
    case Setting::kArticleCount: return std::to_string(settings_.articleCount);
    case Setting::kWorkerCount: return std::to_string(settings_.workerCount);
  }
  return {};
}

// Takes no lock here: SettingUtf8 locks the same mutex, which is not recursive.
Text CliFrontEnd::SettingText(Setting setting) { return Utf8ToAnsi(SettingUtf8(setting)); }

void CliFrontEnd::InsertCategory(int position, const Text& name, long long id) {
  std::lock_guard lock(mutex_);
  const int size = static_cast<int>(categories_.size());
  // As a list box inserts: a position past the end appends.
  if (position < 0 || position > size) position = size;
  categories_.insert(categories_.begin() + position, {name, id});
  // Keeps the same item selected when one is inserted at or before it: with item 1 selected,
  // inserting at 0 or 1 makes it 2, inserting at 2 changes nothing. The -1 of no selection is
  // below any position and stays.
  if (selected_ >= position) ++selected_;
}

void CliFrontEnd::SelectCategory(int index) {
  std::lock_guard lock(mutex_);
  // An index outside the list clears the selection, which lets SelectedCategoryId index without a
  // further check, as categories are never removed.
  selected_ = index >= 0 && index < static_cast<int>(categories_.size()) ? index : -1;
}

long long CliFrontEnd::SelectedCategoryId() {
  std::lock_guard lock(mutex_);
  return selected_ < 0 ? -1 : categories_[static_cast<size_t>(selected_)].second;
}

std::vector<CliFrontEnd::Category> CliFrontEnd::Categories() {
  std::lock_guard lock(mutex_);
  std::vector<Category> out;
  for (const auto& [name, id] : categories_) out.push_back({id, AnsiToUtf8(name)});
  return out;
}

// The first match wins when ids repeat. An unknown id leaves the earlier selection as it was.
bool CliFrontEnd::SelectCategoryById(long long id) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < categories_.size(); ++i) {
    if (categories_[i].second == id) {
      selected_ = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

void CliFrontEnd::SetArticleCount(int count) {
  std::lock_guard lock(mutex_);
  settings_.articleCount = count;
}

void CliFrontEnd::SetLogEcho(bool on) {
  std::lock_guard lock(mutex_);
  logEcho_ = on;
}

std::vector<std::string> CliFrontEnd::LogLines() {
  std::lock_guard lock(mutex_);
  return log_;
}

std::string CliFrontEnd::LoginFailure() {
  std::lock_guard lock(mutex_);
  return loginFailure_;
}

void CliFrontEnd::AppendLog(const Text& text) {
  const std::string line = WithoutLineBreaks(AnsiToUtf8(text));
  bool echo;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
    echo = logEcho_;
    // The flag still describes the previous text here, so it must be used before the next line
    // sets it for this one. A failure line sets it; the text after that becomes loginFailure_ and
    // clears it again.
    if (afterLoginFailed_) loginFailure_ = line;
    // Compares the text as received, since LoginFailed() ends in "\r\n" and `line` has lost its
    // breaks.
    afterLoginFailed_ = text == ui::LoginFailed();
  }
  // The window's success line asks the user to pick a category; a command has one, and says
  // what it logged into itself.
  if (text == ui::LoginSucceeded()) echo = false;
  // Written after the lock is released, so a slow terminal does not hold up threads that need the
  // settings or the log.
  if (echo) console_.Err(line);
}

std::optional<std::string> CliFrontEnd::AskCaptchaCode(const CaptchaQuestion& question) {
  captchaAsked_ = true;
  if (!console_.CanAsk()) {
    // LogInForCommand reads this after the failed log-in to tell the user to run on a terminal.
    captchaWithoutTerminal_ = true;
    return std::nullopt;
  }
  Bytes image = question.image;
  if (!question.message.empty()) console_.Err(question.message);
  for (;;) {
    // Tested on every round, so a Ctrl-C while a new image was being fetched does not lead to
    // another prompt.
    if (InterruptWatch::Stopping()) return std::nullopt;
    const std::optional<std::string> path = WritePrivateImage(image);
    if (path) {
      console_.Err("网站要求输入登录验证码，验证码图片：" + *path);
    } else {
      console_.Err("网站要求输入登录验证码，但无法写出验证码图片");
    }
    const std::optional<std::string> answer =
        console_.Ask("请输入验证码（直接回车取消，输入 r 换一张）：", true);
    // Removed before the answer is looked at, so that cancelling, answering and asking for a new
    // image all leave no file behind.
    if (path) RemoveFile(*path);
    if (!answer || answer->empty()) return std::nullopt;
    // Without a newImage callback "r" is not a command and is returned as the code itself.
    if ((*answer == "r" || *answer == "R") && question.newImage) {
      image = question.newImage();
      continue;
    }
    return *answer;
  }
}

}  // namespace qv::cli
