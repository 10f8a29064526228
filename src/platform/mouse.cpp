#include "platform/mouse.h"

// Neither Unix nor Windows has the DOS mouse driver interface.
bool mouseDriverInstalled() { return false; }
void resetMouse() {}
void setMousePointer(int, int) {}
