#include "platform/process.h"

#include "platform/console.h"
#include "platform/process_host.h"
#include "platform/record_file.h"

#ifdef REELOUT_TEST_HOOKS
ProcessEndHook processEndHook = nullptr;
#endif

void endProcess(int status) {
  handOverGatheredWrites();
  finishConsole();
#ifdef REELOUT_TEST_HOOKS
  if (processEndHook != nullptr) processEndHook(status);
#endif
  hostExit(status);
}
