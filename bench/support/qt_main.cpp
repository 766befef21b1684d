/*
 * Runs the benchmarks while a QApplication lives, so both hooks may make or close windows.
 */
#include "bench/support/qt_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace kbench {

int qt_benchmark_main(int argc, char** argv, const MainHooks& hooks) {
  // Must come before the QApplication, which reads the platform choice while it is constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (hooks.before) hooks.before();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (hooks.after) hooks.after();
  return 0;
}

}  // namespace kbench
