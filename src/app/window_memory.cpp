#include "app/window_memory.h"

#include <QCompleter>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTemporaryFile>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>

#include "app/main_window.h"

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

// Marks a file as one of ours in this layout; any other file is not read.
constexpr char kVersionKey[] = "window/version";
constexpr int kVersion = 1;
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
  std::vector<QString> fields;  // in kKeptFields' order
  std::vector<WindowMemory::Site> sites;

  QString Digest() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto add = [&hash](const QString& text) {
      hash.addData(text.toUtf8());
      hash.addData(QByteArrayView("\0", 1));
    };
    for (const QString& field : fields) add(field);
    for (const WindowMemory::Site& site : sites) {
      add(site.address);
      add(site.directory);
      add(site.account);
    }
    return QString::fromLatin1(hash.result().toHex());
  }
};

std::filesystem::path NativePath(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace

WindowMemory::WindowMemory(MainWindow& window, QString file)
    : window_(window), file_(std::move(file)) {
  address_ = window_.findChild<QLineEdit*>(QStringLiteral("编辑框_域名"));
  completer_ = new QCompleter(address_);
  addresses_ = new QStringListModel(completer_);
  completer_->setModel(addresses_);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  // Every address starts with the scheme: a part of the host finds it too.
  completer_->setFilterMode(Qt::MatchContains);
  completer_->setMaxVisibleItems(kMaxSites);
  address_->setCompleter(completer_);
  QObject::connect(completer_, qOverload<const QString&>(&QCompleter::activated), address_,
                   [this](const QString& address) { FillFromSite(address); });
}

WindowMemory::~WindowMemory() = default;

QString WindowMemory::DefaultFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/quillvane/quillvane.ini");
}

bool WindowMemory::Restore() {
  if (!QFileInfo(file_).isFile()) return false;
  QSettings settings(file_, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return false;
  bool versionOk = false;
  if (settings.value(QString::fromLatin1(kVersionKey)).toInt(&versionOk) != kVersion ||
      !versionOk) {
    return false;
  }

  Contents contents;
  for (const KeptField& field : kKeptFields) {
    const std::optional<QString> text = StringValue(settings, Key("window", field.key));
    if (!text) return false;
    contents.fields.push_back(*text);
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
  sites_ = std::move(contents.sites);
  ShowSites();
  return true;
}

bool WindowMemory::RememberSite() {
  auto text = [this](const char* control) {
    const auto* edit = window_.findChild<QLineEdit*>(QString::fromUtf8(control));
    return edit != nullptr ? edit->text() : QString();
  };
  Site site{text("编辑框_域名").trimmed(), text("编辑框_目录"), text("编辑框_账号")};
  if (site.address.isEmpty()) return Save();
  std::erase_if(sites_, [&](const Site& known) { return known.address == site.address; });
  sites_.insert(sites_.begin(), std::move(site));
  if (static_cast<int>(sites_.size()) > kMaxSites) sites_.resize(kMaxSites);
  ShowSites();
  return Save();
}

bool WindowMemory::Save() {
  const QFileInfo info(file_);
  const QString folder = info.absolutePath();
  if (!QDir().mkpath(folder)) return false;
  // A new file beside the old one, renamed over it once whole: a crash or a full disk leaves the
  // old file as it was.
  QTemporaryFile temp(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
  if (!temp.open()) return false;
  temp.close();
  {
    Contents contents;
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
    if (settings.status() != QSettings::NoError) return false;
  }
  std::error_code error;
  std::filesystem::rename(NativePath(temp.fileName()), NativePath(file_), error);
  if (error) return false;
  temp.setAutoRemove(false);
  return true;
}

void WindowMemory::FillFromSite(const QString& address) {
  const auto it = std::find_if(sites_.begin(), sites_.end(),
                               [&](const Site& site) { return site.address == address; });
  if (it == sites_.end()) return;
  if (auto* edit = window_.findChild<QLineEdit*>(QStringLiteral("编辑框_目录"))) {
    edit->setText(it->directory);
  }
  if (auto* edit = window_.findChild<QLineEdit*>(QStringLiteral("编辑框_账号"))) {
    edit->setText(it->account);
  }
}

void WindowMemory::ShowSites() {
  QStringList addresses;
  for (const Site& site : sites_) addresses << site.address;
  addresses_->setStringList(addresses);
}

}  // namespace qv
