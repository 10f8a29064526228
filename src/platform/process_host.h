// The host half of the process start and end.
#pragma once

// Ends the process at once with the status; nothing is flushed here.
[[noreturn]] void hostExit(int status);
