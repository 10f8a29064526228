/*
 * Serves arguments from the caller's argv, kept uncopied, so startCommandLine must run before
 * argument.
 */
#include "platform/command_line.h"

namespace {
int count = 0;
char** arguments = nullptr;
}  // namespace

void startCommandLine(int argc, char** argv) {
  count = argc > 0 ? argc - 1 : 0;
  arguments = argv;
}

int argumentCount() { return count; }
const char* argument(int n) { return arguments[n]; }
