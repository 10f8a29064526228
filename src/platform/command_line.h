// The arguments as the host hands them. On a Unix host the shell's quoting already made each one
// whole, so none is cut again; on Windows the whole command text is split by the Windows rules.
// Every argument is UTF-8.
#pragma once

void startCommandLine(int argc, char** argv);
int argumentCount();          // not counting the program name
const char* argument(int n);  // 1-based; n must be 1 .. argumentCount()

#ifdef _WIN32
// Splits a Windows command text (GetCommandLineW's) by the Windows rules; startCommandLine does
// this with the process's own.
void startCommandLineFrom(const wchar_t* commandText);
#endif
