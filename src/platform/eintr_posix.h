// Every file call through the system-call table is retried on EINTR through here; a keyboard
// break behind it is taken first, so a call that blocks (opening a pipe nobody reads) cannot make
// Ctrl-C useless. The exceptions: close (see hostClose), the removal of a table just created (see
// hostRemoveCreated), and console writes, whose loop takes the break itself.
#pragma once
#include <cerrno>

#include "platform/process.h"

template <typename Call>
auto retried(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    takeKeyboardBreak();
  }
}
