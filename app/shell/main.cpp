/*
 * Hands the command line to vyre::run; its result is the exit status.
 */
#include "app/shell/run.hpp"

int main(int argc, char** argv) { return vyre::run(argc, argv); }
