// The program's start and end: console, mouse, colours, then the run or the usage screen.
#pragma once

// The mouse driver requests of start-up.
void setUpMouse();

// Runs the program and ends the process.
[[noreturn]] void startProgram(int argc, char** argv);
