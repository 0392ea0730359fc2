#include "simulator/Url.h"

#include <boost/beast/core/string.hpp>

#include "core/Text.h"

namespace vantor::sim {

bool ParseHttpUrl(std::string_view url, THttpUrl& out) {
    constexpr std::string_view kScheme = "http://";
    if (url.size() < kScheme.size() || url.size() > 2048) return false;
    if (!boost::beast::iequals({url.data(), kScheme.size()}, {kScheme.data(), kScheme.size()})) return false;
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    url.remove_prefix(kScheme.size());
    const size_t slash = url.find_first_of("/?");
    std::string_view authority = url.substr(0, slash);
    out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (out.target.front() == '?') out.target = "/" + out.target;
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        out.host = std::string(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
        }
    } else {
        const size_t colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (out.host.empty()) return false;
    out.port = 80;
    if (!portText.empty()) {
        const auto value = ParseDecimal<unsigned>(portText, false);
        if (!value || *value == 0 || *value > 65535) return false;
        out.port = static_cast<unsigned short>(*value);
    }
    return true;
}

}  // namespace vantor::sim
