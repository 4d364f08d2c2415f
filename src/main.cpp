/*
 * Passes the arguments to lib::run and returns its exit status.
 */
#include "lib/startup.h"

int main(int argc, char** argv) { return lib::run(argc, argv); }
