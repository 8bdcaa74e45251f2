// The ledger reader over any file content: it opens, reports what it cannot read and never stops.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ledger/ledger.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  const std::string name = in.ConsumeRandomLengthString(32);
  const std::string content = in.ConsumeRemainingBytesAsString();
  // One file per fuzzing process, in memory where the system has it.
  static const std::filesystem::path path =
      (std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path()) /
      ("qv-ledger-fuzz-" + std::to_string(::getpid()) + ".jsonl");
  {
    // Truncating drops the previous run's content, since the path is reused. The enclosing block
    // closes the stream, so the bytes are in the file before Ledger::Open reads it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const LedgerSite site = LedgerSiteFromBaseUrl("http://127.0.0.1:8088/dede/");
  Ledger::OpenError error = Ledger::OpenError::kNone;
  std::string message;
  std::unique_ptr<Ledger> ledger = Ledger::Open(path, site, error, message);
  // A ledger and an error exclude each other, and a failed open must explain itself.
  QV_FUZZ_CHECK((ledger != nullptr) == (error == Ledger::OpenError::kNone));
  QV_FUZZ_CHECK(ledger != nullptr || !message.empty());
  if (ledger) {
    (void)ledger->Find(name);
    long long last = 0;
    for (const auto& [line, why] : ledger->BrokenLines()) {
      // Starting from 0, this requires line numbers from 1 upwards, strictly rising, so no line is
      // reported twice.
      QV_FUZZ_CHECK(line > last && !why.empty());
      last = line;
    }
  }
  // The ledger goes first, so it no longer exists when its file is removed and the next run writes
  // the same path.
  ledger.reset();
  std::filesystem::remove(path);
  return 0;
}
