// What the commands ask of the system where Windows and POSIX differ: the user's folders, the
// password in the environment, who may read a file, processor time and replacing a file whole.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli/console.h"

namespace qv::cli {

// The user's home folder ($HOME, else the password database; %USERPROFILE% on Windows); empty
// when the system names none.
std::string HomeFolder();

// $XDG_CONFIG_HOME, or ~/.config; on Windows the roaming %APPDATA%, never the program's folder.
std::filesystem::path UserConfigFolder();

// QV_PASSWORD as typed (UTF-8), taken out of the environment so that nothing started later
// inherits it; kept for the next site of `publish --all`. Nothing when it was never set.
std::optional<std::string> TakePasswordFromEnvironment();

// Warns once per file, on stderr, when a file that leads to a password can be read by those whose
// read bits are in `who` (S_IRGRP | S_IROTH for a password file). `what` names the file's kind.
// Nothing on Windows, whose mode bits do not say who may read a file.
void WarnIfReadable(const std::filesystem::path& path, mode_t who, const std::string& what,
                    Console& console);

// The processor time the process has spent, in seconds.
double ProcessCpuSeconds();

// Writes `text` to `path` whole or not at all: a temporary file beside it, then a rename.
bool WriteAtomically(const std::filesystem::path& path, const std::string& text,
                     std::string& error);

}  // namespace qv::cli
