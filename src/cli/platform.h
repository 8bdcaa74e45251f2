// The system headers of quillvane-cli's files, for both systems in one place: POSIX, or on
// Windows the Win32 API, the C runtime's descriptors and the UTF-16 conversions (mingw-w64 has
// <unistd.h> as well, for read, write and close on descriptors).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "text/windows_text.h"
#else
#include <pwd.h>
#include <sys/resource.h>
#include <termios.h>
#endif
