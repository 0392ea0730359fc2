#pragma once
// The record and face listings: one JSON line per entry on stdout, then, with --download DIR, every picture
// fetched into DIR under the name the window gives it.
#include "cli/Call.h"
#include "cli/Commands.h"

namespace vantor::cli {

// Called after the listing command succeeded; returns the exit code.
int ShowListing(const TBoundCommand& bound, const TCallResult& call);

}  // namespace vantor::cli
