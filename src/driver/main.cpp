/*
 * Hands the command line to realMain, which ends the process itself.
 */
#include "driver/program.h"

int main(int argc, char** argv) { flbanner::realMain(argc, argv); }
