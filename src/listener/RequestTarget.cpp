#include "listener/RequestTarget.h"

#include "core/Text.h"

namespace vantor {

std::optional<std::string> OriginForm(std::string_view target) {
    if (!target.empty() && target.front() == '/') return std::string(target);
    const size_t colon = target.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string scheme = AsciiLower(std::string(target.substr(0, colon)));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::string_view rest = target.substr(colon + 3);
    const size_t end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, end);
    // A URL without a host is invalid, and one with a user name is refused rather than read past.
    if (authority.empty() || authority.front() == ':' || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    if (end == std::string_view::npos) return std::string("/");
    const std::string_view pathAndQuery = rest.substr(end);
    return pathAndQuery.front() == '/' ? std::string(pathAndQuery) : "/" + std::string(pathAndQuery);
}

}  // namespace vantor
