// Every file call through the system-call table is retried on EINTR through here, unless a
// keyboard break is behind it: then the call gives up with EINTR, an ordinary failure whose end
// becomes the break's (process.h), so a call that blocks (opening a pipe nobody reads) cannot
// make Ctrl-C useless. The
// exceptions: close (see hostClose), the removal of a table just created (see
// hostRemoveCreated), and console writes, which wait on.
#pragma once
#include <cerrno>

#include "platform/keyboard_break.h"

template <typename Call>
auto retried(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR || keyboardBreakPending()) return result;
  }
}
