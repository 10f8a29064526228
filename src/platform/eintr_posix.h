// Every call through the system-call table is retried on EINTR through here and nowhere else; a
// keyboard break behind it is taken first, so a call that blocks (opening a pipe nobody reads)
// cannot make Ctrl-C useless. close is the one exception (see hostClose).
#pragma once
#include <cerrno>

#include "platform/console.h"

template <typename Call>
auto retried(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    honourKeyboardBreak();
  }
}
