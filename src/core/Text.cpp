/*
 * Converts and inspects byte strings, with NextUtf8 as the one judge of what valid UTF-8 is.
 * SanitizeUtf8, VisibleText, IsValidUtf8 and Utf8Chars walk their input through it, and it moves
 * the index by at least one byte, so their loops end. DecodePercent unescapes to raw bytes first
 * and then sanitizes them. SplitOn and SplitUrl return views, so the text passed in must outlive
 * their results.
 */
#include "core/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vantor {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUnicodeEscape(std::string& out, unsigned unit) {
    out += "\\u";
    // Takes the digits from the top down: 0x202E gives 2, 0, 2, e. HexDigitLower keeps four bits
    // of each shift, so a code point above 0xFFFF would lose its upper digits and needs
    // Utf16Surrogates first.
    for (int shift = 12; shift >= 0; shift -= 4) out += HexDigitLower(unit >> shift);
}

std::string NotAWholeNumber(std::string_view text) {
    return "'" + std::string(text) + "' 不是有效的整数值";
}

// `i` must be below s.size(), since the first byte is read unchecked.
std::optional<char32_t> NextUtf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte's payload bits and the smallest code point its length may carry (no overlong forms).
    static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // A byte that cannot lead a sequence gets length 1, which picks the tables' zero entries and
    // fails the `len > 1` test below.
    const auto len = static_cast<size_t>(Utf8LeadLength(b0));
    const char32_t min = kMin[len];
    char32_t cp = b0 & kLeadMask[len];
    bool ok = len > 1 && i + len <= s.size();
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and then 0x20AC.
    for (size_t k = 1; ok && k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, below the 0x800 minimum for three bytes, and is refused. Moving on by
    // one byte lets a valid character right after a broken lead still be read.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += len;
    return cp;
}

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    ForEachPiece(text, separator, [&pieces](std::string_view piece) {
        pieces.push_back(piece);
        return true;
    });
    return pieces;
}

std::string TakeLine(std::string& buffer, std::size_t n) {
    // With "ab\r\ncd" and n = 4 this returns "ab" and leaves "cd"; the LF must go first for the CR
    // before it to be found.
    std::string line = buffer.substr(0, n);
    buffer.erase(0, n);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string CrLfLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Checks the input's previous byte, so "\r\n" passes unchanged while "\n\n" becomes
        // "\r\n\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string AsciiLower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

std::string AsciiUpper(std::string text) {
    for (char& c : text) c = AsciiUpper(c);
    return text;
}

std::string SanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        if (NextUtf8(s, i))
            out.append(s.substr(start, i - start));
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

namespace {

bool ShownEscaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string VisibleText(std::string_view s, TVisible spelling) {
    const bool json = spelling == TVisible::InJson;
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {  // the common case, a byte at a time
            out += s[i++];
            continue;
        }
        const std::optional<char32_t> cp = NextUtf8(s, i);
        if (!cp) {
            if (json) {
                out += "\\ufffd";
            } else {
                // NextUtf8 has passed just this one byte, so `c` alone is shown and the next byte
                // is judged anew.
                out += "\\x";
                out += HexDigitLower(c >> 4);
                out += HexDigitLower(c);
            }
        } else if (!ShownEscaped(*cp)) {
            out.append(s.substr(start, i - start));
        } else if (*cp == '\t') {
            out += "\\t";
        } else if (*cp == '\n') {
            out += "\\n";
        } else if (*cp == '\r') {
            out += "\\r";
        } else if (*cp < 0x80 && !json) {
            out += "\\x";
            out += HexDigitLower(*cp >> 4);
            out += HexDigitLower(*cp);
        } else {
            // Every code point ShownEscaped accepts is below U+10000, so one UTF-16 unit is
            // enough.
            AppendUnicodeEscape(out, *cp);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII go eight bytes at a time: a reply is mostly ASCII and is checked on every read.
        for (std::uint64_t word; i + 8 <= n; i += 8) {
            // The mask tests the top bit of all eight bytes at once, whatever the byte order;
            // memcpy allows any alignment.
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
        }
        // The fast loop may have ended exactly at n, where NextUtf8 must not read. After one
        // decoded character the fast loop is tried again.
        if (i < n && !NextUtf8(bytes, i)) return false;
    }
    return true;
}

std::size_t Utf8Chars(std::string_view text) {
    std::size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++chars) NextUtf8(text, i);
    return chars;
}

std::string HostPort(std::string_view host, std::string_view port) {
    std::string out;
    // The host must come without brackets: "::1" and 80 give "[::1]:80".
    const bool v6 = host.find(':') != std::string_view::npos;
    if (v6) out += '[';
    out += host;
    if (v6) out += ']';
    return (out += ':') += port;
}

std::string HostPort(std::string_view host, unsigned port) {
    return HostPort(host, std::to_string(port));
}

std::optional<TUrlParts> SplitUrl(std::string_view url) {
    TUrlParts parts;
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    parts.scheme = url.substr(0, schemeEnd);
    url.remove_prefix(schemeEnd + 3);
    // The authority is cut off before the search for '@', so one in the path or query is not taken
    // for userinfo.
    const size_t authorityEnd = std::min(url.find_first_of("/?#"), url.size());
    std::string_view authority = url.substr(0, authorityEnd);
    parts.rest = url.substr(authorityEnd);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        parts.hasUserinfo = true;
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        parts.host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
        if (!after.empty()) parts.port = after.substr(1);
    } else {
        const size_t colon = authority.rfind(':');
        // Without a colon, substr(0, npos) is the whole authority and the port stays empty.
        parts.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) parts.port = authority.substr(colon + 1);
    }
    return parts;
}

// Qt's fromPercentEncoding would turn "%G1" into a byte; a malformed escape must stay as it came.
std::string DecodePercent(std::string_view text, bool plusIsBlank) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int hi = -1, lo = -1;
        if (c == '+' && plusIsBlank) {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && (hi = HexValue(text[i + 1])) >= 0 &&
                   (lo = HexValue(text[i + 2])) >= 0) {
            bytes += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Sanitized only once complete, because one character may span several escapes: "%E2%82%AC" is
    // three bytes of a single sign.
    return SanitizeUtf8(bytes);
}

}  // namespace vantor
