#include "kit/shell_state.h"

namespace kapp {

ShellState& shell_state() {
  static ShellState s;
  return s;
}

}  // namespace kapp
