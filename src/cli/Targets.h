#pragma once
// The targets of a batch: CSV lines "host[:port],pass[,name]", an optional header line, "#" comments, blank
// lines. Fields may be quoted ("a,b" and "" for a quote inside). A malformed line is reported with its
// number; a target whose address came before runs once.
#include <optional>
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

// Each target is `base` with the line's address, port (when the line gives one), password and name.
TTargetList ParseTargets(std::string_view csv, const TTarget& base = {});

// A terminal's address as vantorctl takes it: HOST, HOST:PORT, [IPV6] or [IPV6]:PORT. HOST is an IPv4 or IPv6
// literal or a host name (letters, digits and hyphens in dot-separated labels; dotted digits only must be a
// valid IPv4 address); an IPv6 address with a port needs its brackets; PORT is 1 to 65535. Anything else is
// refused before it reaches a URL or the system's resolver; `problem` then says why, with a suggestion
// where one helps ("192.168.1.05" -> "192.168.1.5", "http://10.0.0.1:8090/" -> "10.0.0.1:8090").
struct TAddress {
    std::string host;  // IPv6 without brackets
    std::optional<unsigned short> port;
};
bool ParseAddress(const std::string& text, TAddress& out, std::string& problem);
bool CheckAddress(const std::string& text, std::string& problem);

// How a target is named in output: its host, with ":port" ("[v6]:port") when the HTTP port is not 8090.
std::string TargetAddress(const TTarget& target);

}  // namespace vantor::cli
