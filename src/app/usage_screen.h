// The screen shown for any argument count other than 2.
#pragma once

// Sets the colours, clears the screen and writes the 19 lines.
void showUsage();
