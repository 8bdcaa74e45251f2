/*
 * Shows a captcha image and returns the typed code through a modal exec loop. Another image is
 * fetched on a detached thread, whose result is posted back to the application's thread, the only
 * place where widgets are touched. Because that thread can outlive the dialog, it holds its own
 * copy of the fetch function and a shared flag that the destructor turns off. The test hook is
 * process-wide state behind a mutex and is copied out before it runs.
 */
#include "app/captcha_dialog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/picture_decoding.h"

namespace qv {
namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}
// Callers hold HookMutex() for as long as they use the returned reference.
CaptchaDialog::TestHook& Hook() {
  static CaptchaDialog::TestHook hook;
  return hook;
}

// The site's image is small (about 60 x 24); twice its size reads well.
constexpr int kScale = 2;

}  // namespace

const char CaptchaDialog::kTitle[] = "请输入验证码";
const char CaptchaDialog::kNewImage[] = "换一张";
const char CaptchaDialog::kImageNotLoaded[] = "验证码图片无法加载，请点“换一张”重试";

void CaptchaDialog::SetTestHook(TestHook hook) {
  std::lock_guard lock(HookMutex());
  Hook() = std::move(hook);
}

CaptchaDialog::CaptchaDialog(const Bytes& image, const QString& message,
                             std::function<Bytes()> newImage, QWidget* parent)
    : QDialog(parent), newImage_(std::move(newImage)), alive_(std::make_shared<bool>(true)) {
  setObjectName(QStringLiteral("验证码对话框"));
  setWindowTitle(QString::fromUtf8(kTitle));
  setWindowModality(Qt::ApplicationModal);

  message_ = new QLabel(message, this);
  message_->setObjectName(QStringLiteral("验证码提示"));
  QPalette palette = message_->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
  message_->setPalette(palette);
  message_->setVisible(!message.isEmpty());

  image_ = new QLabel(this);
  image_->setObjectName(QStringLiteral("验证码图片"));
  image_->setMinimumSize(60 * kScale, 24 * kScale);
  image_->setAlignment(Qt::AlignCenter);
  image_->setWordWrap(true);

  newImageButton_ = new QPushButton(QString::fromUtf8(kNewImage), this);
  newImageButton_->setObjectName(QStringLiteral("换一张"));
  // Keeps this button from becoming the default when it gains focus, so Enter still means 确定.
  newImageButton_->setAutoDefault(false);
  connect(newImageButton_, &QPushButton::clicked, this, &CaptchaDialog::RequestNewImage);

  code_ = new QLineEdit(this);
  code_->setObjectName(QStringLiteral("验证码"));
  code_->setMaxLength(32);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  ok->setObjectName(QStringLiteral("确定"));
  cancel->setObjectName(QStringLiteral("取消"));
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* imageRow = new QHBoxLayout;
  imageRow->addWidget(image_, 1);
  imageRow->addWidget(newImageButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addLayout(imageRow);
  layout->addWidget(code_);
  layout->addWidget(buttons);
  // The dialog follows its layout's size hint, so it resizes itself when an image of another size
  // or the failure text arrives.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  ShowImage(image);
  code_->setFocus();
}

CaptchaDialog::~CaptchaDialog() { *alive_ = false; }

void CaptchaDialog::ShowImage(const Bytes& bytes) {
  const QImage picture = DecodePicture(bytes);
  imageShown_ = !picture.isNull();
  // Counts pictures that failed to decode as well, so a change in the count means an answer came,
  // not that it was readable.
  ++imagesShown_;
  if (imageShown_) {
    image_->setPixmap(QPixmap::fromImage(
        picture.scaled(picture.size() * kScale, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  } else {
    // Setting a pixmap or a text on a QLabel replaces the other, so a later good image removes
    // this message by itself.
    image_->setPixmap(QPixmap());
    image_->setText(QString::fromUtf8(kImageNotLoaded));
  }
}

void CaptchaDialog::RequestNewImage() {
  if (!newImage_) return;
  // Stays disabled until the answer is handled, so only one fetch runs at a time and an older
  // image cannot overwrite a newer one.
  newImageButton_->setEnabled(false);
  // The fetch goes over the network; the dialog keeps answering meanwhile.
  QPointer<CaptchaDialog> self(this);
  std::shared_ptr<bool> alive = alive_;
  // Copied so that the thread never reads a member of a dialog that may have been destroyed.
  std::function<Bytes()> fetch = newImage_;
  try {
    std::thread([self, alive, fetch] {
      Bytes image = fetch();
      // Posted to the application object rather than the dialog, which may no longer exist when
      // the fetch returns.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, alive, image = std::move(image)] {
            if (!*alive || !self) return;
            self->ShowImage(image);
            // Whatever was typed belonged to the previous image.
            self->code_->clear();
            self->code_->setFocus();
            self->newImageButton_->setEnabled(true);
          },
          Qt::QueuedConnection);
    }).detach();
  } catch (const std::system_error&) {
    // The thread never started, so no answer will come to enable the button again.
    newImageButton_->setEnabled(true);
  }
}

void CaptchaDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be shown more than once; the hook is tied to the first time.
  if (hookRun_) return;
  hookRun_ = true;
  TestHook hook;
  {
    // Copying under the lock lets the hook run without it, so a hook may itself call SetTestHook
    // without deadlock.
    std::lock_guard lock(HookMutex());
    hook = Hook();
  }
  if (hook) {
    QPointer<CaptchaDialog> self(this);
    // Deferred to the event loop, so that under Ask the hook acts once exec() is running and its
    // accept or reject ends that loop.
    QTimer::singleShot(0, this, [self, hook] {
      if (self) hook(*self);
    });
  }
}

std::optional<std::string> CaptchaDialog::Ask() {
  // Cancelling gives nullopt, while 确定 on an empty field gives an empty string; callers can tell
  // the two apart.
  if (exec() != QDialog::Accepted) return std::nullopt;
  return code_->text().trimmed().toStdString();
}

}  // namespace qv
