// quillvane-cli: the Quillvane core driven from a terminal or a script.
#include "cli/cli_main.h"

int main(int argc, char** argv) { return qv::cli::CliMain(argc, argv); }
