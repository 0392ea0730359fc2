#pragma once
// vantorctl batch: one command against many terminals at once, and the terminals of --targets.
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Targets.h"

namespace vantor::cli {

struct TBatchOptions {
    std::string targetsFile;                  // a CSV file, or @TAG / @all for the site's terminals
    std::string site;                         // the site store for @TAG; empty: the default one
    std::optional<std::string> pass;          // @TAG: every terminal's password
    std::optional<std::string> fallbackPass;  // @TAG: for a terminal the keyring has none for
    unsigned jobs = 8;
    std::string reportFile;
    bool strict = false;
    bool json = false;
    TTarget base;  // ports and read time-out of every target; a line's own port wins
};
int RunBatch(const TBatchOptions& options, const TBoundCommand& command);
// The targets of options.targetsFile (a CSV file, or @TAG / @all from the site), problems told on stderr.
// kExitOk, or the exit code when there is nothing to run.
int LoadTargets(const TBatchOptions& options, TTargetList& list);

}  // namespace vantor::cli
