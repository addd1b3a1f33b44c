/*
 * Hands the arguments to vyre::run; it returns only when start-up fails, so a normal close never
 * reaches main's return.
 */
#include "app/shell/gtk/run.hpp"

int main(int argc, char** argv) { return vyre::run(argc, argv); }
