// The program entry: parse, install logging, dispatch, report.
#pragma once

namespace talvoren::cli {

int program_main(int argc, char** argv);

}  // namespace talvoren::cli
