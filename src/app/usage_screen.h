// The screen shown for any argument count other than 2.
#pragma once

// Sets the colours, clears the screen and writes the 19 lines. False when a keyboard break is
// pending before it is done: the caller ends on the break.
[[nodiscard]] bool showUsage();
