// The host half of the console. The shared half (console.cpp) keeps the buffer, the code page 437
// glyphs and the attribute byte.
#pragma once
#include <cstddef>
#include <cstdint>

// Installs the keyboard break (which calls noteKeyboardBreak, keyboard_break.h) and returns whether
// standard output is a real console: only then are colours and clearing done at all.
bool hostStartConsole();
// Writes up to count bytes of UTF-8 text: returns how many were taken (> 0); 0 when none were
// taken yet (a wait cut short by a signal or a cancel, a full pipe that takes nothing now), and
// the caller tries again; -1 when the console cannot be written. A console that would block is
// waited for.
long hostConsoleWrite(const char* bytes, std::size_t count);

enum class TerminalAction { foreground, background, clear, restore };
// On a real console: does the action at once (returns 0), or gives the escape bytes that do it,
// to be written in order with the text (returns their count).
std::size_t hostTerminalAction(TerminalAction action, std::uint8_t attribute, char (&sequence)[16]);
