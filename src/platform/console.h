// The text console. Output is buffered; a console that cannot be written never stops the program.
// Colours and clearing reach a real console (a terminal) only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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
void endLine();  // CR LF

// A pending keyboard break ends the process here as at a console write: "^C", status 255.
void honourKeyboardBreak();
bool keyboardBreakPending();

// Writes what is buffered; a real console gets its attributes restored. Failures are dropped.
void finishConsole();

// The UTF-8 form of one code page 437 byte as the console shows it; returns its length (1-3).
int cp437ToUtf8(std::uint8_t byte, char (&out)[3]);
// The Unicode code point the console shows for one code page 437 byte (0x00 shows as a space).
std::uint16_t cp437ToUnicode(std::uint8_t byte);

// For the file layer: text is counted from the start of the process; a mark is such a count.
// Console text past the hold mark is not written until the file write it belongs to is stored;
// a keyboard break discards it when it holds a title.
std::uint64_t consoleMark();
void holdConsoleAfter(std::uint64_t mark);
void releaseConsole();
// Discards the unwritten text past the mark (the titles of rows that were never stored) and
// releases the rest.
void dropConsoleAfter(std::uint64_t mark);
// Bytes waiting past the hold mark; the file layer hands its rows over once this passes
// kHeldConsoleLimit (by at most one title, 767 bytes).
std::size_t heldConsoleBytes();
constexpr std::size_t kHeldConsoleLimit = 64 * 1024;

#ifdef REELOUT_TEST_HOOKS
// Back to the state of a process that has not written anything yet, for tests that run the
// program's code one run after another in one process.
void resetConsole();
#endif
