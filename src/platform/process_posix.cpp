#include <unistd.h>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/record_file.h"

ProcessEndHook processEndHook = nullptr;

void endProcess(int status) {
  handOverGatheredWrites();
  finishConsole();
  if (processEndHook != nullptr) processEndHook(status);
  _exit(status);
}
