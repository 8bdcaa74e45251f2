// Plugs the login and the publishing run into the window's buttons.
#pragma once

#include "app/main_window.h"
#include "app/qt_window_port.h"
#include "backend/program_state.h"

namespace qv {

// 按钮1 runs the login on the window's thread; 开始发布按钮 starts a detached run driver. The port
// and the state must outlive every run (they are the program-wide ones).
void ConnectWorkflows(MainWindow& window, QtWindowPort& port, ProgramState& state);

}  // namespace qv
