#include <unistd.h>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/record_file.h"

void endProcess(int status) {
  handOverGatheredWrites();
  finishConsole();
  _exit(status);
}
