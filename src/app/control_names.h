// Which of the window's edit boxes holds each setting the core reads.
#pragma once

#include "backend/front_end.h"

namespace qv {

inline const char* ControlForSetting(Setting setting) {
  switch (setting) {
    case Setting::kSiteAddress:
      return "编辑框_域名";
    case Setting::kAdminDirectory:
      return "编辑框_目录";
    case Setting::kAccount:
      return "编辑框_账号";
    case Setting::kPassword:
      return "编辑框_密码";
    case Setting::kKeywords:
      return "编辑框_关键词";
    case Setting::kSource:
      return "编辑框_文章来源";
    case Setting::kArticleCount:
      return "编辑框_更新数量";
    case Setting::kWorkerCount:
      return "编辑框_线程数量";
  }
  return "";
}

}  // namespace qv
