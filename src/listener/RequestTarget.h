#pragma once
// The request target as the listener and the simulated terminal take it: a path, or a whole URL that names
// one, as a proxy or a client that speaks to proxies sends it.
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// The origin form (path and query) of `target`: the target itself when it starts with "/"; for an absolute
// "http" or "https" URL (any letter case) with a host and no user name, what follows its authority, "/"
// when that is empty or starts with "?". Nothing for any other form: "*" (asked with OPTIONS), an authority
// alone (asked with CONNECT) and whatever else no server of ours answers.
std::optional<std::string> OriginForm(std::string_view target);

}  // namespace vantor
