// The mouse driver interface. A Unix host has none: the installed test says no and both requests
// do nothing.
#pragma once

bool mouseDriverInstalled();
void resetMouse();
void setMousePointer(int horizontal, int vertical);
