// Texts the workflows write or look for, in code page 936 (the source file is UTF-8).
#pragma once

#include <string_view>

#include "text/codepage.h"
#include "text/text.h"

namespace qv::ui {

inline const Text& LoginFailed() {
  static const Text t = Utf8ToAnsi("登录失败！\r\n");
  return t;
}
inline const Text& LoginSucceeded() {
  static const Text t = Utf8ToAnsi("登录成功！请选择栏目后再发布！\r\n");
  return t;
}
inline const Text& ImportFirst() {
  static const Text t = Utf8ToAnsi("请先导入文章！");
  return t;
}
inline Text RunReport(long long successCount) {
  static const Text head = Utf8ToAnsi("发布完成，共发布成功：");
  static const Text tail = Utf8ToAnsi("篇");
  return head + std::to_string(successCount) + tail;
}
// What the backend's answer says when it accepted a log-in or an article: in UTF-8, for an
// answer decoded to UTF-8, and in code page 936.
inline constexpr std::string_view kSuccessWordUtf8 = "成功";
inline const Text& SuccessWord() {
  static const Text t = Utf8ToAnsi("成功");
  return t;
}

}  // namespace qv::ui

namespace qv::ui {

// What a DedeCMS log-in answer says when it wants (another) captcha code.
inline const Text& CaptchaWrongWord() {
  static const Text t = Utf8ToAnsi("验证码不正确");
  return t;
}
// Shown with the captcha image when the code typed before was wrong (UTF-8).
inline constexpr char kCaptchaWrongCode[] = "验证码不正确，请重新输入";
// Why a log-in failed, when it never reached the site's answer (UTF-8).
inline constexpr char kCaptchaCancelled[] = "（没有输入验证码）";
inline constexpr char kBadAddress[] = "后台网址无效：请填写 http:// 或 https:// 开头的网址";

}  // namespace qv::ui
