// The text console. Output is buffered; a console that cannot be written never stops the program.
// Colours and clearing reach a real console (a terminal) only. The console knows nothing of
// keyboard breaks: a write that waits goes on waiting, and the run looks for a break itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The console writes out when this much is waiting, and at the end.
constexpr std::size_t kConsoleBufferSize = 32 * 1024;

// Notes whether standard output is a console and installs the keyboard break.
void startConsole();

// PC text-mode palette: 0 black ... 14 yellow, 15 white. The console keeps one attribute byte:
// bits 0-3 foreground, 4-6 background, 7 blink.
void setForeground(int colour);
void setBackground(int colour);
void clearScreen();  // and home the cursor

// The program's own texts: ASCII, written as they stand.
void writeText(std::string_view text);
// Text from the catalogue: code page 437 bytes, written as UTF-8 with control bytes as glyphs.
void writeCatalogueText(std::span<const std::uint8_t> bytes);
// The same text and a line end, as one piece: a console cut off between two writes never shows a
// line without its end.
void writeCatalogueLine(std::span<const std::uint8_t> bytes);
void endLine();  // CR LF

// Writes what is buffered; a real console gets its attributes restored. Failures are dropped.
// True when a write had to wait (took nothing and was tried again).
bool finishConsole();

// The UTF-8 form of one code page 437 byte as the console shows it; returns its length (1-3).
int cp437ToUtf8(std::uint8_t byte, char (&out)[3]);

#ifdef REELOUT_TEST_HOOKS
// Back to the state of a process that has not written anything yet, for tests that run the
// program's code one run after another in one process.
void resetConsole();
#endif
