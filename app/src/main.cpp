/*
 * Hands control to the shell's run function and exits with its result.
 */
#include "shell/run.hpp"

int main() { return app_lib::run(); }
