/*
 * Refuses a URL by size, scheme and characters before splitting it, then fills host, target and
 * port; the result holds only when true is returned.
 */
#include "simulator/Url.h"

#include <boost/beast/core/string.hpp>

#include "core/Text.h"

namespace vantor::sim {

bool ParseHttpUrl(std::string_view url, THttpUrl& out) {
    constexpr std::string_view kScheme = "http://";
    if (url.size() < kScheme.size() || url.size() > 2048) return false;
    if (!boost::beast::iequals({url.data(), kScheme.size()}, {kScheme.data(), kScheme.size()})) return false;
    // The cast keeps bytes from 0x80 up, as in UTF-8, from comparing as negative where char is
    // signed.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    const auto parts = SplitUrl(url);
    if (!parts || parts->hasUserinfo) return false;
    out.host = std::string(parts->host);
    // An empty rest gives "/", and a rest of "?a=1" gives "/?a=1".
    out.target = parts->rest.empty() || parts->rest.front() != '/' ? "/" + std::string(parts->rest)
                                                                   : std::string(parts->rest);
    const std::string_view portText = parts->port;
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
