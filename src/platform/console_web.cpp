#include <emscripten.h>

#include "platform/console_host.h"

namespace {

// The page is never a terminal: it gets the bytes a Unix host writes to a pipe, as they are
// written. The page decodes them as UTF-8 itself. It is handed the program's own bytes, which it
// copies before it returns.
EM_JS(void, sendToPage, (const char* bytes, std::size_t count),
      { Module["onConsoleBytes"](HEAPU8.subarray(bytes, bytes + count)); });

}  // namespace

// A page has no Ctrl-C: no break is ever noted.
bool hostStartConsole() { return false; }

long hostConsoleWrite(const char* bytes, std::size_t count) {
  sendToPage(bytes, count);
  return static_cast<long>(count);
}

// Never called: there is no real console here.
std::size_t hostTerminalAction(TerminalAction, std::uint8_t, char (&)[16]) { return 0; }
