// quillvane-cli: the Quillvane core driven from a terminal or a script.
#include "cli/cli_main.h"
#include "cli/platform.h"

#ifdef _WIN32
#include <cstdio>
#include <string>
#include <vector>

// Windows hands main() its arguments in the ANSI code page, where a Chinese folder name becomes
// "??"; wmain gets them as they were typed, and the program works in UTF-8.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(qv::Utf8FromWide(wargv[i]));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Output as it is, UTF-8 with "\n" line ends, also to a console.
  const UINT outputCodePage = ::GetConsoleOutputCP();
  ::SetConsoleOutputCP(CP_UTF8);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const int status = qv::cli::CliMain(argc, argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  if (outputCodePage != 0) ::SetConsoleOutputCP(outputCodePage);
  return status;
}
#else
int main(int argc, char** argv) { return qv::cli::CliMain(argc, argv); }
#endif
