// Every Windows call the file layer and console make goes through this table, so a test can make
// the n-th call fail with a chosen error code while the real mapping and buffering code runs.
#pragma once
#include <windows.h>

struct SysCalls {
  HANDLE(WINAPI* createFile)
  (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
   DWORD flags, HANDLE model);
  BOOL(WINAPI* readFile)(HANDLE file, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED at);
  BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD stored, LPOVERLAPPED at);
  BOOL(WINAPI* setFilePointer)(HANDLE file, LARGE_INTEGER to, PLARGE_INTEGER now, DWORD from);
  BOOL(WINAPI* getFileSize)(HANDLE file, PLARGE_INTEGER bytes);
  BOOL(WINAPI* setEndOfFile)(HANDLE file);
  BOOL(WINAPI* getFileInformation)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
  BOOL(WINAPI* closeHandle)(HANDLE handle);
  BOOL(WINAPI* deleteFile)(LPCWSTR path);
  // Standard output that is a pipe or a file: WriteFile. A real console: WriteConsoleW, with the
  // attribute set by SetConsoleTextAttribute; GetConsoleMode tells which it is.
  BOOL(WINAPI* consoleWrite)
  (HANDLE output, LPCVOID bytes, DWORD count, LPDWORD stored, LPOVERLAPPED at);
  BOOL(WINAPI* writeConsole)
  (HANDLE console, const VOID* text, DWORD units, LPDWORD written, LPVOID reserved);
  BOOL(WINAPI* getConsoleMode)(HANDLE console, LPDWORD mode);
  BOOL(WINAPI* setConsoleTextAttribute)(HANDLE console, WORD attribute);
  // The attribute the console had at the start, its size, and its clearing.
  BOOL(WINAPI* getScreenBufferInfo)(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
  BOOL(WINAPI* fillCharacters)(HANDLE console, WCHAR c, DWORD cells, COORD at, LPDWORD filled);
  BOOL(WINAPI* fillAttributes)
  (HANDLE console, WORD attribute, DWORD cells, COORD at, LPDWORD filled);
  BOOL(WINAPI* setCursorPosition)(HANDLE console, COORD at);
  // At the end: whether the console is the program's alone, and the wait for a key on it.
  DWORD(WINAPI* getConsoleProcessList)(LPDWORD processes, DWORD count);
  BOOL(WINAPI* flushConsoleInput)(HANDLE input);
  BOOL(WINAPI* readConsoleInput)(HANDLE input, PINPUT_RECORD events, DWORD count, LPDWORD read);
};

extern const SysCalls kRealSysCalls;
#ifdef REELOUT_TEST_HOOKS
extern SysCalls sys;  // tests replace entries
#else
extern const SysCalls& sys;
#endif
