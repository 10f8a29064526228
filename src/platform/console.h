// The text console. Output is buffered and flushed at every end of the process; a console that
// cannot be written never stops the program. Colours and clearing reach a terminal only.
#pragma once
#include <cstddef>
#include <cstdint>

// Notes whether standard output is a terminal, ignores SIGPIPE and installs the keyboard break.
void startConsole();

// PC text-mode palette: 0 black ... 14 yellow, 15 white.
void setForeground(int colour);
void setBackground(int colour);
void clearScreen();  // and home the cursor

// The program's own texts: ASCII, written as they stand.
void writeText(const char* text);
// Text from the catalogue: code page 437 bytes, written as UTF-8 with control bytes as glyphs.
void writeCatalogueText(const std::uint8_t* bytes, std::size_t count);
void endLine();  // CR LF

// A pending keyboard break ends the process here as at a console write: "^C", status 255.
void honourKeyboardBreak();

// Writes what is buffered; a terminal also gets its attributes reset. Failures are dropped.
void finishConsole();

// The UTF-8 form of one code page 437 byte as the console shows it; returns its length (1-3).
int cp437ToUtf8(std::uint8_t byte, char out[3]);
