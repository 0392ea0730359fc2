#pragma once
// The targets of a batch: CSV lines "ip,pass[,name]", an optional header line, "#" comments, blank lines.
// Fields may be quoted ("a,b" and "" for a quote inside). A malformed line is reported with its number;
// a target whose address came before runs once.
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"

namespace vantor::cli {

struct TTargetList {
    std::vector<TTarget> targets;
    std::vector<std::string> problems;    // "line 7: ..." for each malformed line
    std::vector<std::string> duplicates;  // "line 9: 127.0.0.5 already listed on line 3"
};

TTargetList ParseTargets(std::string_view csv);

// A terminal's address as vantorctl takes it: an IPv4 or IPv6 literal, or a host name (letters, digits and
// hyphens in dot-separated labels; dotted digits only must be a valid IPv4 address). Anything else is
// refused before it reaches a URL or the system's resolver; `problem` then says why, with a suggestion
// where one helps ("192.168.1.05" -> "192.168.1.5").
bool CheckAddress(const std::string& text, std::string& problem);

}  // namespace vantor::cli
