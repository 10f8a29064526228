// The arguments exactly as the host handed them: the shell's quoting already made each one whole,
// so none is cut again.
#pragma once

void startCommandLine(int argc, char** argv);
int argumentCount();          // not counting the program name
const char* argument(int n);  // 1-based; n must be 1 .. argumentCount()
