/*
 * Passes the process's arguments to program_entry and returns its exit status.
 */
#include "app/shell/startup.h"

int main(int argc, char** argv) { return dw::program_entry(argc, argv); }
