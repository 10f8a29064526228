/*
 * Binds the Windows call table to the real API functions, which callers reach through sys.
 */
#include "platform/sys_calls_win32.h"

// Entries bind by position, in the order of the struct's members. SetEndOfFile and CloseHandle
// share a signature, so swapping them would still compile.
const SysCalls kRealSysCalls = {CreateFileW,
                                ReadFile,
                                WriteFile,
                                SetFilePointerEx,
                                GetFileSizeEx,
                                SetEndOfFile,
                                GetFileInformationByHandle,
                                CloseHandle,
                                DeleteFileW,
                                WriteFile,
                                WriteConsoleW,
                                GetConsoleMode,
                                SetConsoleTextAttribute,
                                GetConsoleScreenBufferInfo,
                                FillConsoleOutputCharacterW,
                                FillConsoleOutputAttribute,
                                SetConsoleCursorPosition,
                                GetConsoleProcessList,
                                FlushConsoleInputBuffer,
                                ReadConsoleInputW};
#ifdef REELOUT_TEST_HOOKS
// A copy, so tests can replace entries and assign kRealSysCalls to restore them.
SysCalls sys = kRealSysCalls;
#else
const SysCalls& sys = kRealSysCalls;
#endif
