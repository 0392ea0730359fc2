#pragma once
// vantorctl's entry and its two long-running modes.
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "core/StopSignals.h"

namespace vantor::cli {

// The whole program: parses argv, runs, returns the exit code.
int Run(int argc, char** argv);

// Callback listener without a window: one JSON line per callback on stdout until SIGINT or SIGTERM. Up to
// `bufferLines` lines and `queueBytes` bytes wait for a slow reader; beyond that they are dropped and
// counted. With `site` (a file, or empty for the default one) every callback is also stored there, through
// a queue of at most `queueBytes` too.
int RunListen(const std::string& bindAddress, unsigned short port, std::size_t bufferLines,
              const std::optional<std::string>& site = std::nullopt, std::size_t queueBytes = 64u << 20);

// Edit distance without regard to ASCII letter case, for "did you mean".
std::size_t Distance(const std::string& a, const std::string& b);

}  // namespace vantor::cli
