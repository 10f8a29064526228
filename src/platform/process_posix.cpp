#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/process_host.h"
#include "platform/sys_calls.h"

namespace {

// A closed standard descriptor would be the number the catalogue or the table opens on, and the
// console's lines would then be written into that file. Without the null device there is no
// safe number to leave it on: the process ends before it opens any file.
void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = sys.open("/dev/null", O_RDWR, 0);
    if (opened < 0) endProcess(kExitFailure);
    // open gives the lowest free number, which is this one; anything else is not ours to keep.
    if (opened != fd) sys.close(opened);
  }
}

}  // namespace

void startPlatform(int argc, char** argv) {
  openClosedStandardDescriptors();
  startCommandLine(argc, argv);
  startConsole();
  // A file-size limit shows as a write failure rather than a crash.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

// A break ends by SIGINT itself, as a shell expects of a command that Ctrl-C ended: a loop or a
// script that runs the program then stops, where a plain status would let it go on.
void hostExit(int status) {
  if (status == kExitBreak) {
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGINT, &standard, nullptr);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    static_cast<void>(raise(SIGINT));
  }
  _exit(status);
}
