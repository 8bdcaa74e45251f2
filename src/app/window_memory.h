// WindowMemory: the window's fields kept between starts, and the sites logged into before.
//
// One INI file (QSettings' format): the text of every edit box but the password, and up to
// kMaxSites sites (address, admin directory, account), newest first, which the address box
// offers as completions; choosing one fills its directory and account. The category list is not
// kept (it comes from the log-in). The file is written whole or not at all (a temporary file
// beside it, then a rename), when a site is logged into and at exit. It carries a digest of its
// values: a file that is damaged, cut short or not one of ours is ignored whole and the window
// keeps its defaults.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace qv {

class MainWindow;

class WindowMemory {
 public:
  static constexpr int kMaxSites = 20;

  struct Site {
    QString address, directory, account;
  };

  // Window's thread only; the window must outlive the memory. Nothing is read yet.
  WindowMemory(MainWindow& window, QString file);
  ~WindowMemory();
  WindowMemory(const WindowMemory&) = delete;
  WindowMemory& operator=(const WindowMemory&) = delete;

  // The user's file: quillvane/quillvane.ini in the user's configuration folder
  // (~/.config on Linux).
  static QString DefaultFile();

  // Reads the file into the fields and the completer. False (the window keeps its defaults) when
  // there is no file or it is damaged.
  bool Restore();
  // Puts the site the fields name at the head of the sites and writes the file.
  bool RememberSite();
  // Writes the fields and the sites; false when the file could not be written.
  bool Save();

  const std::vector<Site>& Sites() const { return sites_; }
  QCompleter& AddressCompleter() { return *completer_; }
  const QString& File() const { return file_; }

 private:
  void FillFromSite(const QString& address);
  void ShowSites();

  MainWindow& window_;
  const QString file_;
  std::vector<Site> sites_;
  QLineEdit* address_ = nullptr;
  QStringListModel* addresses_ = nullptr;  // owned by completer_
  QCompleter* completer_ = nullptr;        // owned by the address box
};

}  // namespace qv
