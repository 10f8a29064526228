/*
 * Reports no mouse driver and ignores both requests.
 */
#include "platform/mouse.h"

bool mouseDriverInstalled() { return false; }
void resetMouse() {}
void setMousePointer(int, int) {}
