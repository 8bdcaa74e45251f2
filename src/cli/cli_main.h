// quillvane-cli's entry: parses the command line and runs a command; gives the exit status.
#pragma once

namespace qv::cli {

int CliMain(int argc, char** argv);

}  // namespace qv::cli
