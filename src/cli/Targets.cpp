/*
 * Reads a batch's CSV text into targets and judges single terminal addresses by the same rules.
 * ParseTargets cuts the text into lines, SplitFields cuts a line into fields, and ParseAddress
 * checks the first field before the line's values are laid over a copy of the base target.
 * ParseAddress cuts with Split, then judges host and port apart; when either is refused,
 * Suggestion repairs the text and puts it through the same checks. A bad line is noted and reading
 * goes on. Nothing is kept between calls.
 */
#include "cli/Targets.h"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/beast/core/string.hpp>
#include <cctype>
#include <map>

#include "core/Text.h"

namespace vantor::cli {

namespace {

// The casts matter: isspace is undefined for a negative char, which a UTF-8 byte can be. The
// result is a view into the caller's text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits one line; false with a reason for an unterminated quote or text after a closing quote.
bool SplitFields(std::string_view line, std::vector<std::string>& fields, std::string& why) {
    fields.clear();
    size_t i = 0;
    // Each round reads one field and stops on a comma or at the end of the line. A comma at the
    // very end starts one more round, so a,b, gives three fields, the last one empty.
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) {
                    why = "a quote is not closed";
                    return false;
                }
                if (line[i] == '"') {
                    // The pair is tested before a closing quote is accepted, else the field would
                    // end at its first half: "x""y" reads as x"y.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // Commas and blanks inside quotes are kept, so a password that holds a comma or
                // begins with a blank has to be quoted.
                field += line[i++];
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < line.size() && line[i] != ',') {
                why = "text after a closing quote";
                return false;
            }
        } else {
            const size_t comma = line.find(',', i);
            const size_t end = comma == std::string_view::npos ? line.size() : comma;
            field = std::string(Trim(line.substr(i, end - i)));
            i = end;
        }
        fields.push_back(std::move(field));
        if (i >= line.size()) return true;
        ++i;  // the comma
    }
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool Digit(char c) {
    return c >= '0' && c <= '9';
}
bool DigitOrDot(char c) {
    return Digit(c) || c == '.';
}
bool LabelChar(char c) {
    return Digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool IsIPv4(const std::string& text) {
    // Four decimal parts without leading zeros, which a URL parser could read as octal.
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(text, ec);
    return !ec;
}

bool IsIPv6(const std::string& text) {
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(text, ec);
    return !ec && text.find('%') == std::string::npos;  // no zone: it would need escaping in a URL
}

// A name the resolver may be asked for: labels of 1 to 63 letters, digits and inner hyphens, the last one
// not all digits (dotted digits are an address, checked as such).
bool IsHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    std::string_view last;
    for (const std::string_view label : SplitOn(text, '.')) {
        if (label.empty() || label.size() > 63 || !AllOf(label, LabelChar) || label.front() == '-' ||
            label.back() == '-')
            return false;
        last = label;
    }
    return !AllOf(last, Digit);
}

bool Usable(const std::string& text) {
    if (AllOf(text, DigitOrDot)) return IsIPv4(text);
    return IsIPv6(text) || IsHostName(text);
}

// An address cut into its host and port texts, neither judged yet: "[h]:p", "[h]", "h:p" with one colon,
// else all host (a bare IPv6 address among others). False for a bracket left open or text after it.
struct TSplit {
    std::string host;
    // Unset without a colon but empty for "h:"; ParseAddress accepts the first and refuses the
    // second.
    std::optional<std::string> port;
    bool bracketed = false;
};
bool Split(std::string_view text, TSplit& out) {
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        out.host = text.substr(1, close - 1);
        out.bracketed = true;
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty()) return true;
        if (rest.front() != ':') return false;
        out.port = std::string(rest.substr(1));
        return true;
    }
    const size_t colon = text.find(':');
    // A second colon means a bare IPv6 address: "::1" is all host, and its last colon starts no
    // port.
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        out.host = text.substr(0, colon);
        out.port = std::string(text.substr(colon + 1));
    } else {
        out.host = text;
    }
    return true;
}

std::optional<unsigned short> Port(std::string_view text) {
    if (text.size() > 5 || !AllOf(text, Digit)) return std::nullopt;
    const auto v = ParseDecimal<unsigned>(text, false);
    if (!v || *v < 1 || *v > 65535) return std::nullopt;
    return static_cast<unsigned short>(*v);
}

std::string Joined(const std::string& host, std::optional<unsigned short> port) {
    return port ? HostPort(host, *port) : host;
}

// What the user most likely meant: the address without a scheme, path or brackets it does not need,
// commas read as dots, leading zeros of dotted parts dropped; a valid port is kept.
std::string Suggestion(std::string text) {
    if (const size_t scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
    if (const size_t path = text.find_first_of("/?#"); path != std::string::npos) text.erase(path);
    TSplit split;
    if (!Split(text, split)) return {};
    std::string host = split.host;
    std::replace(host.begin(), host.end(), ',', '.');
    if (AllOf(host, DigitOrDot)) {
        std::string out;
        for (std::string_view part : SplitOn(host, '.')) {
            while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
            out += part;
            out += '.';
        }
        out.pop_back();
        host = out;
    }
    std::optional<unsigned short> port;
    if (split.port && !split.port->empty() && !(port = Port(*split.port))) return {};  // no port to guess
    return Usable(host) ? Joined(host, port) : std::string();
}

bool IsHeader(const std::vector<std::string>& fields) {
    using boost::beast::iequals;
    return fields.size() >= 2 && iequals(fields[0], "ip") &&
           (iequals(fields[1], "pass") || iequals(fields[1], "password"));
}

}  // namespace

TTargetList ParseTargets(std::string_view csv, const TTarget& base) {
    TTargetList out;
    std::map<std::string, size_t> seen;  // host:port -> line
    // Stays true until a line with content has been read, even a malformed one; a header is
    // accepted only there. Blank and comment lines do not count.
    bool first = true;
    size_t number = 0;
    if (csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);  // a spreadsheet's byte-order mark
    while (!csv.empty()) {
        // Skipped lines are counted too, so the number is the one an editor shows.
        ++number;
        // Lines are cut before quotes are looked at, so a quoted field cannot run over a line
        // break.
        const size_t nl = csv.find('\n');
        std::string_view line = csv.substr(0, nl);
        csv = nl == std::string_view::npos ? std::string_view() : csv.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;

        const std::string at = "line " + std::to_string(number) + ": ";
        std::vector<std::string> fields;
        std::string why;
        if (!SplitFields(line, fields, why)) {
            out.problems.push_back(at + why);
            first = false;
            continue;
        }
        const bool header = IsHeader(fields);
        if (header && !first) {
            out.problems.push_back(at + "a header line where a target was expected");
            continue;
        }
        first = false;
        if (header) continue;
        if (fields.size() < 2 || fields.size() > 3) {
            out.problems.push_back(at + "expected host[:port],pass[,name], found " +
                                   std::to_string(fields.size()) +
                                   (fields.size() == 1 ? " field" : " fields"));
            continue;
        }
        std::string problem;
        TAddress address;
        if (!ParseAddress(fields[0], address, problem)) {
            out.problems.push_back(at + problem);
            continue;
        }
        // Port and name differ in what a line may leave out: a missing port takes the base's, a
        // missing name becomes empty even when the base has one.
        TTarget target = base;
        target.ip = address.host;
        target.httpPort = address.port.value_or(base.httpPort);
        target.pass = fields[1];
        target.name = fields.size() > 2 ? fields[2] : std::string();
        const auto [it, fresh] = seen.emplace(HostPort(target.ip, target.httpPort), number);
        if (!fresh) {
            out.duplicates.push_back(at + TargetAddress(target) + " already listed on line " +
                                     std::to_string(it->second));
            continue;
        }
        out.targets.push_back(std::move(target));
    }
    return out;
}

bool ParseAddress(const std::string& text, TAddress& out, std::string& problem) {
    TSplit split;
    if (Split(text, split) && (split.bracketed ? IsIPv6(split.host) : Usable(split.host))) {
        if (!split.port) {
            out = {split.host, std::nullopt};
            return true;
        }
        if (const auto port = Port(*split.port)) {
            out = {split.host, port};
            return true;
        }
        problem = "'" + text + "': the port must be a number from 1 to 65535";
    } else {
        problem = "'" + text + "' is not an IP address or host name";
    }
    if (const std::string guess = Suggestion(text); !guess.empty() && guess != text)
        problem += "; did you mean '" + guess + "'?";
    return false;
}

bool CheckAddress(const std::string& text, std::string& problem) {
    TAddress ignored;
    return ParseAddress(text, ignored, problem);
}

std::string TargetAddress(const TTarget& target) {
    return Joined(target.ip, target.httpPort == kTerminalHttpPort
                                 ? std::nullopt
                                 : std::optional<unsigned short>(target.httpPort));
}

}  // namespace vantor::cli
