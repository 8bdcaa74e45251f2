#include "app/window_memory.h"

#include <QCompleter>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QStandardItemModel>
#include <QTemporaryFile>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>

#include "app/main_window.h"
#include "app/native_path.h"

namespace qv {
namespace {

// The edit boxes kept, by the keys they have in the file. The password is never written.
struct KeptField {
  const char* key;
  const char* control;
};
constexpr KeptField kKeptFields[] = {
    {"address", "编辑框_域名"},          {"directory", "编辑框_目录"},
    {"account", "编辑框_账号"},          {"pattern", "编辑框_文章格式"},
    {"author", "编辑框_文章作者"},       {"keywords", "编辑框_关键词"},
    {"source", "编辑框_文章来源"},       {"articleCount", "编辑框_更新数量"},
    {"publishCount", "编辑框_发布数量"}, {"interval", "编辑框_延迟"},
    {"threads", "编辑框_线程数量"},
};

// Marks a file as one of ours in this layout; any other file is not read. Version 2 added the
// folder imported last; a version-1 file is read as before.
constexpr char kVersionKey[] = "window/version";
constexpr int kVersion = 2;
constexpr char kFolderKey[] = "window/folder";

// The completer's rows: shown as "address（account）", completed to the address; the rest is what
// a pick fills in.
constexpr int kAddressRole = Qt::UserRole;
constexpr int kDirectoryRole = Qt::UserRole + 1;
constexpr int kAccountRole = Qt::UserRole + 2;
// A digest of everything else the file holds: a file cut short or changed by anything but
// Save is not taken.
constexpr char kCheckKey[] = "window/check";

QString Key(const char* group, const char* key) {
  return QString::fromLatin1(group) + QLatin1Char('/') + QString::fromLatin1(key);
}

// A value as written by Save, or nothing (a list or number is not one of ours).
std::optional<QString> StringValue(const QSettings& settings, const QString& key) {
  const QVariant value = settings.value(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

// What the file holds besides its version and digest.
struct Contents {
  int version = kVersion;
  std::vector<QString> fields;  // in kKeptFields' order
  QString folder;               // from version 2 on
  std::vector<WindowMemory::Site> sites;

  QString Digest() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto add = [&hash](const QString& text) {
      hash.addData(text.toUtf8());
      hash.addData(QByteArrayView("\0", 1));
    };
    for (const QString& field : fields) add(field);
    if (version >= 2) add(folder);
    for (const WindowMemory::Site& site : sites) {
      add(site.address);
      add(site.directory);
      add(site.account);
    }
    return QString::fromLatin1(hash.result().toHex());
  }
};

}  // namespace

WindowMemory::WindowMemory(MainWindow& window, QString file)
    : window_(window), file_(std::move(file)) {
  address_ = window_.findChild<QLineEdit*>(QStringLiteral("编辑框_域名"));
  completer_ = new QCompleter(address_);
  offered_ = new QStandardItemModel(completer_);
  completer_->setModel(offered_);
  // The rows are the sites that match what was typed, chosen by OfferSites before the completer
  // shows them; a pick puts the address into the box.
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->setCompletionRole(kAddressRole);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  completer_->setMaxVisibleItems(kMaxSites);
  address_->setCompleter(completer_);
  // The address box drops every connection from its completer to itself when it loses the focus,
  // so neither of these may have the box as its context.
  QObject::connect(address_, &QLineEdit::textEdited, completer_,
                   [this](const QString& typed) { OfferSites(typed); });
  QObject::connect(completer_, qOverload<const QModelIndex&>(&QCompleter::activated), completer_,
                   [this](const QModelIndex& index) { FillFromSite(index); });
}

WindowMemory::~WindowMemory() = default;

QString WindowMemory::DefaultFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/quillvane/quillvane.ini");
}

bool WindowMemory::Restore() {
  bool restored = false;
  if (QFileInfo(file_).isFile()) {
    restored = Read();
    if (!restored) KeepBadCopy();
  }
  CheckWritable();
  return restored;
}

bool WindowMemory::Read() {
  {
    // QSettings reads an unreadable file as an empty one.
    QFile probe(file_);
    if (!probe.open(QIODevice::ReadOnly)) return false;
  }
  QSettings settings(file_, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return false;
  bool versionOk = false;
  const int version = settings.value(QString::fromLatin1(kVersionKey)).toInt(&versionOk);
  if (!versionOk || version < 1 || version > kVersion) return false;

  Contents contents;
  contents.version = version;
  for (const KeptField& field : kKeptFields) {
    const std::optional<QString> text = StringValue(settings, Key("window", field.key));
    if (!text) return false;
    contents.fields.push_back(*text);
  }
  if (version >= 2) {
    const std::optional<QString> folder = StringValue(settings, QString::fromLatin1(kFolderKey));
    if (!folder) return false;
    contents.folder = *folder;
  }
  const int count = settings.beginReadArray(QStringLiteral("sites"));
  for (int i = 0; i < count && i < kMaxSites; ++i) {
    settings.setArrayIndex(i);
    const std::optional<QString> address = StringValue(settings, QStringLiteral("address"));
    const std::optional<QString> directory = StringValue(settings, QStringLiteral("directory"));
    const std::optional<QString> account = StringValue(settings, QStringLiteral("account"));
    if (!address || !directory || !account) return false;
    contents.sites.push_back({*address, *directory, *account});
  }
  settings.endArray();
  if (StringValue(settings, QString::fromLatin1(kCheckKey)) != contents.Digest()) return false;

  for (size_t i = 0; i < std::size(kKeptFields); ++i) {
    if (auto* edit = window_.findChild<QLineEdit*>(QString::fromUtf8(kKeptFields[i].control))) {
      edit->setText(contents.fields[i]);
    }
  }
  window_.SetLastImportFolder(contents.folder);
  sites_ = std::move(contents.sites);
  return true;
}

void WindowMemory::KeepBadCopy() {
  std::error_code error;
  // A symbolic link in the copy's place is removed, not written through.
  std::filesystem::remove(NativePath(BadCopy()), error);
  error.clear();
  std::filesystem::copy_file(NativePath(file_), NativePath(BadCopy()), error);
  if (!error) {
    window_.AppendLog(QStringLiteral("设置文件无法读取，已另存为 ") + BadCopy() +
                      QStringLiteral("，窗口使用默认设置\r\n"));
    return;
  }
  // Without a copy the file is all there is of what it held: it stays as it is.
  keepBadFile_ = true;
  writeFailureSaid_ = true;
  window_.AppendLog(QStringLiteral("设置文件无法读取：") + file_ + QStringLiteral("；也无法另存（") +
                    QString::fromLocal8Bit(error.message()) +
                    QStringLiteral("），窗口使用默认设置，不会覆盖这个文件\r\n"));
}

bool WindowMemory::WriteFailed(const QString& reason) {
  if (!writeFailureSaid_) {
    writeFailureSaid_ = true;
    window_.AppendLog(QStringLiteral("设置无法保存到 ") + file_ + QStringLiteral("：") + reason +
                      QStringLiteral("\r\n"));
  }
  return false;
}

bool WindowMemory::CheckWritable() {
  if (keepBadFile_) return false;
  const QFileInfo info(file_);
  const QString folder = info.absolutePath();
  if (!QDir().mkpath(folder)) return WriteFailed(QStringLiteral("无法建立文件夹 ") + folder);
  if (info.isDir()) return WriteFailed(QStringLiteral("这个位置是一个文件夹"));
  QTemporaryFile temp(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
  if (!temp.open()) return WriteFailed(temp.errorString());
  return true;
}

bool WindowMemory::RememberSite() {
  auto text = [this](const char* control) {
    const auto* edit = window_.findChild<QLineEdit*>(QString::fromUtf8(control));
    return edit != nullptr ? edit->text() : QString();
  };
  Site site{text("编辑框_域名").trimmed(), text("编辑框_目录"), text("编辑框_账号")};
  if (site.address.isEmpty()) return Save();
  // One entry per address and account: two accounts of one backend are two sites.
  std::erase_if(sites_, [&](const Site& known) {
    return known.address == site.address && known.account == site.account;
  });
  sites_.insert(sites_.begin(), std::move(site));
  if (static_cast<int>(sites_.size()) > kMaxSites) sites_.resize(kMaxSites);
  return Save();
}

bool WindowMemory::Save() {
  if (keepBadFile_) return false;
  const QFileInfo info(file_);
  const QString folder = info.absolutePath();
  if (!QDir().mkpath(folder)) return WriteFailed(QStringLiteral("无法建立文件夹 ") + folder);
  // A new file beside the old one, renamed over it once whole: a crash or a full disk leaves the
  // old file as it was.
  QTemporaryFile temp(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
  if (!temp.open()) return WriteFailed(temp.errorString());
  temp.close();
  {
    Contents contents;
    contents.folder = window_.LastImportFolder();
    for (const KeptField& field : kKeptFields) {
      const auto* edit = window_.findChild<QLineEdit*>(QString::fromUtf8(field.control));
      contents.fields.push_back(edit != nullptr ? edit->text() : QString());
    }
    contents.sites = sites_;
    QSettings settings(temp.fileName(), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(kVersionKey), kVersion);
    for (size_t i = 0; i < std::size(kKeptFields); ++i) {
      settings.setValue(Key("window", kKeptFields[i].key), contents.fields[i]);
    }
    settings.setValue(QString::fromLatin1(kFolderKey), contents.folder);
    settings.beginWriteArray(QStringLiteral("sites"), static_cast<int>(sites_.size()));
    for (int i = 0; i < static_cast<int>(sites_.size()); ++i) {
      const Site& site = sites_[static_cast<size_t>(i)];
      settings.setArrayIndex(i);
      settings.setValue(QStringLiteral("address"), site.address);
      settings.setValue(QStringLiteral("directory"), site.directory);
      settings.setValue(QStringLiteral("account"), site.account);
    }
    settings.endArray();
    settings.setValue(QString::fromLatin1(kCheckKey), contents.Digest());
    settings.sync();
    if (settings.status() != QSettings::NoError) {
      return WriteFailed(QStringLiteral("写入 ") + temp.fileName() + QStringLiteral(" 时出错"));
    }
  }
  std::error_code error;
  std::filesystem::rename(NativePath(temp.fileName()), NativePath(file_), error);
  if (error) {
    return WriteFailed(info.isDir() ? QStringLiteral("这个位置是一个文件夹")
                                    : QString::fromLocal8Bit(error.message()));
  }
  temp.setAutoRemove(false);
  return true;
}

void WindowMemory::FillFromSite(const QModelIndex& index) {
  if (!index.isValid()) return;  // Enter with no row chosen
  if (auto* edit = window_.findChild<QLineEdit*>(QStringLiteral("编辑框_目录"))) {
    edit->setText(index.data(kDirectoryRole).toString());
  }
  if (auto* edit = window_.findChild<QLineEdit*>(QStringLiteral("编辑框_账号"))) {
    edit->setText(index.data(kAccountRole).toString());
  }
}

void WindowMemory::OfferSites(const QString& typed) {
  std::vector<const Site*> matching;
  if (!typed.isEmpty()) {
    // Every address starts with the scheme: a part of the host finds it too.
    for (const Site& site : sites_) {
      if (site.address.contains(typed, Qt::CaseInsensitive)) matching.push_back(&site);
    }
  }
  // A list that would only repeat what is typed is not shown: it would take the next click.
  if (matching.size() == 1 && matching.front()->address == typed) matching.clear();
  offered_->clear();
  for (const Site* site : matching) {
    auto* item = new QStandardItem(site->address + QStringLiteral("（") + site->account +
                                   QStringLiteral("）"));
    item->setData(site->address, kAddressRole);
    item->setData(site->directory, kDirectoryRole);
    item->setData(site->account, kAccountRole);
    item->setEditable(false);
    offered_->appendRow(item);
  }
}

}  // namespace qv
