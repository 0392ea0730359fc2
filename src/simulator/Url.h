#pragma once
// The callback addresses a console sets: plain http URLs.
#include <string>
#include <string_view>

namespace vantor::sim {

struct THttpUrl {
    std::string host;  // without brackets for IPv6
    unsigned short port = 80;
    std::string target;  // path and query, at least "/"
};

// "http://host[:port][/path]". False for anything else (another scheme, no host, a bad port, blanks or
// control characters that would end up in the request line).
bool ParseHttpUrl(std::string_view url, THttpUrl& out);

}  // namespace vantor::sim
