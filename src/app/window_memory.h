// WindowMemory: the window's fields kept between starts, and the sites logged into before.
//
// One INI file (QSettings' format): the text of every edit box but the password, the folder
// imported last, and up to kMaxSites sites (address, admin directory, account; one per address
// and account), newest first, which the address box offers as completions ("address（account）");
// choosing one fills its directory and account. The category list is not kept (it comes from the
// log-in). The file is written whole or not at all (a temporary file beside it, then a rename),
// when a site is logged into and at exit. It carries a digest of its values: a file that is
// damaged, cut short or not one of ours is ignored whole and the window keeps its defaults; the
// file is first kept as FILE.bad (one copy, replaced by the next) and the run log says so. A file
// that cannot be written is said once in the run log, with the reason.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class QCompleter;
class QLineEdit;
class QModelIndex;
class QStandardItemModel;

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
  // there is no file or it is damaged; a damaged one is kept as BadCopy() first. Then checks that
  // the file can be written, and says in the run log when not.
  bool Restore();
  // Puts the site the fields name at the head of the sites and writes the file.
  bool RememberSite();
  // Writes the fields and the sites; false when the file could not be written.
  bool Save();

  const std::vector<Site>& Sites() const { return sites_; }
  QCompleter& AddressCompleter() { return *completer_; }
  const QString& File() const { return file_; }
  QString BadCopy() const { return file_ + QStringLiteral(".bad"); }

 private:
  bool Read();
  void KeepBadCopy();
  bool CheckWritable();
  bool WriteFailed(const QString& reason);
  void FillFromSite(const QModelIndex& index);
  void OfferSites(const QString& typed);

  MainWindow& window_;
  const QString file_;
  std::vector<Site> sites_;
  QLineEdit* address_ = nullptr;
  QStandardItemModel* offered_ = nullptr;  // owned by completer_
  QCompleter* completer_ = nullptr;        // owned by the address box
  bool writeFailureSaid_ = false;
  bool keepBadFile_ = false;  // a damaged file that could not be copied is not written over
};

}  // namespace qv
