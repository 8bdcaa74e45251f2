// Settings that tests and benchmarks change; the program itself never calls these.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qv::web_testing {

// Trust anchors for https:// exchanges: this CA file instead of the system's bundle ("" restores
// the system's). Certificates are verified either way; nothing here turns verification off.
void SetCaFile(const std::string& path);

// Shorter waits for exchanges without a time-out argument (WebRequest, and a new request object
// given -1), so that stall tests end quickly.
void SetDefaultTimeouts(std::chrono::milliseconds connect, std::chrono::seconds stall);
void RestoreDefaultTimeouts();

// Whether exchanges that carry a cookie text keep idle connections for later calls (on by default).
void SetConnectionReuse(bool on);
bool ConnectionReuse();

// Raw access to the client cookie store, in libcurl's cookie-file line format
// ("domain\ttailmatch\tpath\tsecure\texpires\tname\tvalue").
void AddStoreCookie(const std::string& line);
std::vector<std::string> StoreCookieLines();
void ClearStore();

}  // namespace qv::web_testing
