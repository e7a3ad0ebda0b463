/*
 * Hands the arguments to the command-line body and returns its exit code.
 */
#include "cli/main_body.hpp"

int main(int argc, char** argv) { return talvoren::cli::program_main(argc, argv); }
