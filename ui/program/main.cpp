/*
 * Passes the command line to RunProgram and returns its exit status.
 */
#include "ui/program/program_run.h"

int main(int argc, char** argv) { return zelvo::RunProgram(argc, argv); }
