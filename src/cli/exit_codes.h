// The exit statuses of quillvane-cli, as the README documents them.
#pragma once

namespace qv::cli {

inline constexpr int kExitOk = 0;           // every article sent was accepted
inline constexpr int kExitNotAccepted = 1;  // some article was not accepted (or not confirmed)
inline constexpr int kExitLoginFailed = 2;  // the log-in failed
inline constexpr int kExitUsage = 64;       // bad options or input; nothing was sent
inline constexpr int kExitBusy = 75;        // another run holds the same ledger; nothing was sent
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C (SIGINT)

}  // namespace qv::cli
