// The main of the benchmarks that need a QApplication.
#pragma once

#include <functional>

namespace kbench {

struct MainHooks {
  std::function<void()> before;  // after the QApplication is made
  std::function<void()> after;   // after the benchmarks
};
// Runs the benchmarks named on the command line inside a QApplication, offscreen unless
// QT_QPA_PLATFORM is set.
int qt_benchmark_main(int argc, char** argv, const MainHooks& hooks = {});

}  // namespace kbench
