// objectNames of the controls the workflows read.
#pragma once

namespace qv::controls {

inline constexpr char kAddress[] = "编辑框_域名";
inline constexpr char kDirectory[] = "编辑框_目录";
inline constexpr char kAccount[] = "编辑框_账号";
inline constexpr char kPassword[] = "编辑框_密码";
inline constexpr char kKeywords[] = "编辑框_关键词";
inline constexpr char kSource[] = "编辑框_文章来源";
inline constexpr char kArticleCount[] = "编辑框_更新数量";
inline constexpr char kThreadCount[] = "编辑框_线程数量";

}  // namespace qv::controls
