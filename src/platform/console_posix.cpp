#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console_host.h"
#include "platform/keyboard_break.h"
#include "platform/sys_calls.h"

namespace {

constexpr int kStdout = 1;

// PC palette order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI colour numbers.
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// A break that lands just before a call that blocks (a write to a full pipe, opening a FIFO) would
// not be seen until that call returns, perhaps never: until the break is settled, a timer keeps
// interrupting whatever call the program waits in, as Windows keeps cancelling.
timer_t breakTimer;
pid_t breakTimerOwner = 0;  // the process the timer was made in: a forked child has none of it

void armBreakTimer() {
  if (breakTimerOwner != getpid()) return;
  struct itimerspec soon = {};
  soon.it_value.tv_nsec = 10 * 1000 * 1000;
  timer_settime(breakTimer, 0, &soon, nullptr);
}

// Each handler keeps errno as it was: it may land between a call and the check of its errno.
void onBreakTimer(int) {
  int saved = errno;
  if (keyboardBreakPending()) armBreakTimer();
  errno = saved;
}

void onInterrupt(int) {
  int saved = errno;
  noteKeyboardBreak();
  armBreakTimer();
  errno = saved;
}

std::size_t copy(const char* text, char (&sequence)[16]) {
  std::size_t n = 0;
  while (text[n] != '\0') {
    sequence[n] = text[n];
    ++n;
  }
  return n;
}

}  // namespace

bool hostStartConsole() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  // No SA_RESTART: a call blocked on a full pipe must wake up to see the break.
  sigemptyset(&action.sa_mask);
  action.sa_handler = onBreakTimer;
  sigaction(SIGALRM, &action, nullptr);
  struct sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  if (breakTimerOwner != getpid() && timer_create(CLOCK_MONOTONIC, &event, &breakTimer) == 0)
    breakTimerOwner = getpid();
  action.sa_handler = onInterrupt;
  sigaction(SIGINT, &action, nullptr);
  return isatty(kStdout) == 1;
}

long hostConsoleWrite(const char* bytes, std::size_t count) {
  ssize_t n = sys.consoleWrite(kStdout, bytes, count);
  if (n > 0) return n;
  if (n < 0 && errno == EINTR) return 0;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // A non-blocking descriptor: wait until it takes more, then go on.
    struct pollfd ready = {kStdout, POLLOUT, 0};
    if (sys.poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
    return 0;
  }
  return -1;
}

std::size_t hostTerminalAction(TerminalAction action, std::uint8_t attribute,
                               char (&sequence)[16]) {
  switch (action) {
    case TerminalAction::foreground: {
      std::size_t n = copy("\x1b[3_m", sequence);
      if (attribute & 0x08) sequence[2] = '9';
      sequence[3] = kAnsiColour[attribute & 7];
      return n;
    }
    case TerminalAction::background: {
      std::size_t n = copy("\x1b[4_m", sequence);
      sequence[3] = kAnsiColour[(attribute >> 4) & 7];
      return n;
    }
    case TerminalAction::clear:
      return copy("\x1b[2J\x1b[H", sequence);
    case TerminalAction::restore:
      return copy("\x1b[0m", sequence);
  }
  return 0;
}
