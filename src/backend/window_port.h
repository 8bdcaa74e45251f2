// What the login and the publishing run need of the window. The Qt window implements it; tests and
// benchmarks drive the same workflows headless through their own implementation.
// Every operation is safe from any thread and never blocks on a lock held around an HTTP exchange.
#pragma once

#include <string>
#include <string_view>

#include "import/article_list.h"
#include "text/text.h"

namespace qv {

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // The current text of an edit box, named by its objectName ("编辑框_域名", ...), read at the
  // moment of the call: as code page 936, and as UTF-8 for values that go into a form unchanged.
  virtual Text ControlText(std::string_view name) = 0;
  virtual std::string ControlTextUtf8(std::string_view name) = 0;
  // 组合框_栏目: insert an item (name in 936) at a 0-based position; select an item by index;
  // the item value of the selected item, -1 when none is selected.
  virtual void InsertCategory(int position, const Text& name, long long value) = 0;
  virtual void SelectCategory(int index) = 0;
  virtual long long SelectedCategoryValue() = 0;
  // Appends a code page 936 text to the run log; no line break added.
  virtual void AppendLog(const Text& text) = 0;
  virtual ArticleList& Articles() = 0;
  // Lets the window's thread handle its waiting events; does nothing off that thread.
  virtual void ProcessPendingEvents() = 0;
};

}  // namespace qv
