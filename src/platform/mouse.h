// The mouse driver interface. No host of today has it: the installed test says no and both requests
// do nothing.
#pragma once

bool mouseDriverInstalled();
void resetMouse();
void setMousePointer(int horizontal, int vertical);
