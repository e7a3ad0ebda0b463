// The program entry: parse, install logging, dispatch, report.
#pragma once

#include <string>

#include "cli/handlers.hpp"

namespace talvoren::cli {

int program_main(int argc, char** argv);

// "Error: <text>", then for an error with causes a blank line, "Caused by:"
// and the causes indented by four blanks (numbered from 0 when there are
// two or more); ends in a newline.
std::string format_command_error(const CommandError& error);

}  // namespace talvoren::cli
