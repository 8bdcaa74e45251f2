# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (posix threads, so std::thread and
# std::mutex work). Libraries are looked for only in the cross prefixes: the mingw sysroot and the
# folders of QV_WINDOWS_PREFIXES (';'-separated, from scripts/build-windows-deps.sh --prefixes).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefixes travel through the environment as well, because try_compile projects do not see
# the cache of the project that runs them.
if(NOT QV_WINDOWS_PREFIXES AND NOT "$ENV{QV_WINDOWS_PREFIXES}" STREQUAL "")
  set(QV_WINDOWS_PREFIXES "$ENV{QV_WINDOWS_PREFIXES}")
endif()
if(NOT QV_WINDOWS_PREFIXES)  # not given: the cache folders the script would use
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-windows-deps.sh --prefixes
                  OUTPUT_VARIABLE QV_WINDOWS_PREFIXES OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(QV_WINDOWS_PREFIXES "${QV_WINDOWS_PREFIXES}" CACHE STRING "" FORCE)
endif()
set(ENV{QV_WINDOWS_PREFIXES} "${QV_WINDOWS_PREFIXES}")
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE} ${QV_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not hand out the build host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(_qv_pc "")
foreach(_p IN LISTS QV_WINDOWS_PREFIXES)
  list(APPEND _qv_pc "${_p}/lib/pkgconfig" "${_p}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _qv_pc "${_qv_pc}")
set(ENV{PKG_CONFIG_LIBDIR} "${_qv_pc}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs (and GoogleTest's discovery) run through Wine.
find_program(QV_WINE wine)
if(QV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_WINE})
endif()

# zlib goes into the programs (libcurl's compression): Debian's mingw zlib also has an import
# library for a zlib1.dll, which nothing ships.
set(ZLIB_USE_STATIC_LIBS ON)
