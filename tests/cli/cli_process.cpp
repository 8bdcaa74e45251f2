/*
 * Starts the program, waits and hands back the result, and reads stderr early, on top of the
 * platform's own process code.
 */
#include "cli/cli_process.h"

#include "support/local_servers.h"

namespace qv::testing {

std::string CliProcess::ErrSoFar() const { return qv::test::ReadFile(errPath_); }

CliResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& dir) {
  CliProcess process;
  if (!process.Start(args, env, dir)) return {};
  return process.Wait();
}

}  // namespace qv::testing
