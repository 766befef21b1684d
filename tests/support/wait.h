// Waits that keep the event loop running, for tests whose work ends on the interface thread or is
// handed to it from another.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include "tests/support/slowdown.h"

namespace ktest {

// True as soon as done() holds, false when it still does not after ms (longer under the sanitizers and
// on a loaded machine: slowdown()).
template <class F>
bool wait_for(F done, int ms = 20000) {
  const int limit = scaled_ms(ms);
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs the event loop for ms, for the checks that nothing more arrives.
inline void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace ktest
