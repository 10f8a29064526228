/*
 * Passes the command line to startProgram, which never returns here.
 */
#include "app/start_up.h"

int main(int argc, char** argv) { startProgram(argc, argv); }
