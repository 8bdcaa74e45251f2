// Plugs the login and the publishing run into the window's buttons.
#pragma once

#include <memory>

#include "backend/article_table.h"
#include "app/main_window.h"
#include "app/qt_window_port.h"
#include "backend/program_state.h"

namespace qv {

// 按钮1 runs the login on the window's thread; 开始发布按钮 starts a detached run driver. The port
// and the state must outlive every run (they are the program-wide ones).
void ConnectWorkflows(MainWindow& window, QtWindowPort& port, ProgramState& state);

// What start-up makes, in its order: the program-wide state (SiteCookies empty, PublishPool made
// but not created), the article list, the window and its port, with the pool's pump hook
// installed and the workflows plugged into the buttons. The window is not shown yet.
struct Program {
  Program();
  std::unique_ptr<ProgramState> state;
  ArticleTable articles;
  MainWindow window;
  QtWindowPort port;
};

}  // namespace qv
