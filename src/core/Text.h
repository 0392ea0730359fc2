#pragma once
// The small text codecs every layer shares: decimal numbers, hexadecimal digits, UTF-8 and percent
// decoding. The percent encoders live with the form fields (core/Fields.h).
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vantor {

// A whole decimal number that fills `text` exactly: digits with at most one sign in front, '-' for signed
// types or '+' when `allowPlus`. No blanks, no other base; nothing when it does not fit `Int`.
template <class Int>
std::optional<Int> ParseDecimal(std::string_view text, bool allowPlus = true) {
    if (allowPlus && !text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-5" is no number
    }
    if (text.empty() || text.front() == '+') return std::nullopt;
    Int value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// How the console refuses text that had to be a whole number: "'x' 不是有效的整数值", the same in every box.
std::string NotAWholeNumber(std::string_view text);

// The hexadecimal digit of the low four bits of `nibble`.
constexpr char HexDigitUpper(unsigned nibble) {
    return "0123456789ABCDEF"[nibble & 0xF];
}
constexpr char HexDigitLower(unsigned nibble) {
    return "0123456789abcdef"[nibble & 0xF];
}
// The value of a hexadecimal digit of either case, or -1.
int HexValue(char c);

// Appends "\u" and the UTF-16 code unit `unit` as four lower-case hexadecimal digits, as JSON escapes it.
void AppendUnicodeEscape(std::string& out, unsigned unit);

// Reads one UTF-8 sequence at `text[i]` and moves `i` past it. A byte that starts no valid sequence
// (stray, cut short, overlong, a surrogate, beyond U+10FFFF) gives nothing and moves `i` by one byte.
std::optional<char32_t> NextUtf8(std::string_view text, size_t& i);
// The length of the UTF-8 sequence that `lead` starts, by the lead byte alone; 1 for ASCII and for a byte
// that starts none.
constexpr int Utf8LeadLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}
// The UTF-16 surrogate pair of a code point beyond U+FFFF.
constexpr std::pair<char16_t, char16_t> Utf16Surrogates(char32_t cp) {
    return {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
            static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
}

// The pieces of `text` between the separators, empty ones included: "a,,b" gives "a", "", "b" and "" gives
// one empty piece. ForEachPiece hands them to `take` one by one, which returns false to stop early; SplitOn
// collects them.
template <class Take>
void ForEachPiece(std::string_view text, char separator, Take take) {
    for (;;) {
        const size_t at = text.find(separator);
        if (!take(text.substr(0, at)) || at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}
std::vector<std::string_view> SplitOn(std::string_view text, char separator);

// Takes the first `n` bytes out of `buffer` (a line up to and including its LF, as a read until LF reports
// it) and returns them without the LF and a CR before it.
std::string TakeLine(std::string& buffer, std::size_t n);

// A text's line ends as CR LF: each LF not already after a CR gets one.
std::string CrLfLines(std::string_view text);

// ASCII letters folded to one case, whatever the locale; every other byte stays as it is.
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string AsciiLower(std::string text);
std::string AsciiUpper(std::string text);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
// True when every byte of `bytes` belongs to a valid UTF-8 sequence.
bool IsValidUtf8(std::string_view bytes);
// The characters of `text` as NextUtf8 reads them: a byte that starts no valid sequence counts as one.
std::size_t Utf8Chars(std::string_view text);

// How VisibleText spells what it shows: for a person (\x1b, \t, \n, \u202e; a byte that is not UTF-8 as
// \xff), or inside JSON text, where each one is a JSON escape (\u001b; a byte that is not UTF-8 as \ufffd).
enum class TVisible { Text, InJson };
// `text` as it may go to a terminal: every character that would steer the terminal or change the order in
// which it shows a line made visible. That is every C0 control (tab and line breaks too: inside a value they
// forge columns and lines), DEL and the C1 controls, the bidirectional marks, embeddings, overrides and
// isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), the line and paragraph separators
// (U+2028, U+2029) and any byte that is not UTF-8. A backslash stays as it is: this is for reading, not a
// format to read back. With TVisible::InJson, `text` is JSON without blanks between its tokens (as
// CompactJson writes it), so every control in it stands in a string and the result is JSON of the same
// value.
std::string VisibleText(std::string_view text, TVisible spelling = TVisible::Text);

// "host:port", an IPv6 address (any host with a ':') in brackets, as a URL and a Host header want it.
std::string HostPort(std::string_view host, unsigned port);
std::string HostPort(std::string_view host, std::string_view port);

// The parts of "scheme://[userinfo@]host[:port][/path][?query][#fragment]", as views into the URL.
struct TUrlParts {
    std::string_view scheme;   // before "://", as written
    bool hasUserinfo = false;  // an "@" in the authority; `host` and `port` follow it
    std::string_view host;     // an IPv6 address without its brackets
    std::string_view port;     // as written; empty when the URL names none
    std::string_view rest;     // from the first "/", "?" or "#" after the authority on; may be empty
};
// Nothing when there is no "://" or an IPv6 address lacks its closing bracket or is followed by anything but
// ":port".
std::optional<TUrlParts> SplitUrl(std::string_view url);

// Decodes %XX escapes (and '+' as a blank when `plusIsBlank`); a '%' without two hexadecimal digits stays
// as it is. The bytes are read as UTF-8; what is not valid UTF-8 becomes U+FFFD.
std::string DecodePercent(std::string_view text, bool plusIsBlank);

}  // namespace vantor
