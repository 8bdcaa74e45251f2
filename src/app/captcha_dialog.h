// The question the log-in asks when a site keeps its admin captcha on: the image, scaled up so it
// can be read, a field for the code, 换一张 for another image, 确定 and 取消.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <functional>
#include <optional>
#include <string>

#include "text/text.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace qv {

class CaptchaDialog final : public QDialog {
  Q_OBJECT

 public:
  static const char kTitle[];
  static const char kNewImage[];
  static const char kImageNotLoaded[];

  // `newImage` fetches another image; it blocks on the network, so it runs off the window's
  // thread while the dialog keeps answering.
  CaptchaDialog(const Bytes& image, const QString& message, std::function<Bytes()> newImage,
                QWidget* parent = nullptr);
  ~CaptchaDialog() override;

  // The typed code, trimmed; nothing when the dialog was cancelled.
  std::optional<std::string> Ask();

  // Test seam: when set, called once the dialog is shown (instead of a person acting on it).
  using TestHook = std::function<void(CaptchaDialog&)>;
  static void SetTestHook(TestHook hook);

  QLineEdit& CodeField() { return *code_; }
  QPushButton& NewImageButton() { return *newImageButton_; }
  QLabel& ImageLabel() { return *image_; }
  QLabel& MessageLabel() { return *message_; }
  bool ImageShown() const { return imageShown_; }
  // How many images have arrived since the dialog opened (the first one included).
  int ImagesShown() const { return imagesShown_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowImage(const Bytes& image);
  void RequestNewImage();

  QLabel* image_ = nullptr;
  QLabel* message_ = nullptr;
  QLineEdit* code_ = nullptr;
  QPushButton* newImageButton_ = nullptr;
  std::function<Bytes()> newImage_;
  bool imageShown_ = false;
  int imagesShown_ = 0;
  bool hookRun_ = false;
  // Shared with a fetch under way, which must not touch a dialog that is gone.
  std::shared_ptr<bool> alive_;
};

}  // namespace qv
