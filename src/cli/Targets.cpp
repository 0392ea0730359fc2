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

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits one line; false with a reason for an unterminated quote or text after a closing quote.
bool SplitFields(std::string_view line, std::vector<std::string>& fields, std::string& why) {
    fields.clear();
    size_t i = 0;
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
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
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

// What the user most likely meant: the address without a scheme, path or brackets, commas read as dots,
// leading zeros of dotted parts dropped.
std::string Suggestion(std::string text) {
    if (const size_t scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
    if (const size_t slash = text.find('/'); slash != std::string::npos) text.erase(slash);
    if (const size_t colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon)
        text.erase(colon);  // host:port
    if (text.size() > 2 && text.front() == '[') text = text.substr(1, text.find(']') - 1);
    std::replace(text.begin(), text.end(), ',', '.');
    if (AllOf(text, DigitOrDot)) {
        std::string out;
        for (std::string_view part : SplitOn(text, '.')) {
            while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
            out += part;
            out += '.';
        }
        out.pop_back();
        text = out;
    }
    return Usable(text) ? text : std::string();
}

bool IsHeader(const std::vector<std::string>& fields) {
    using boost::beast::iequals;
    return fields.size() >= 2 && iequals(fields[0], "ip") &&
           (iequals(fields[1], "pass") || iequals(fields[1], "password"));
}

}  // namespace

TTargetList ParseTargets(std::string_view csv) {
    TTargetList out;
    std::map<std::string, size_t> seen;  // address -> line
    bool first = true;
    size_t number = 0;
    if (csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);  // a spreadsheet's byte-order mark
    while (!csv.empty()) {
        ++number;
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
            out.problems.push_back(at + "expected ip,pass[,name], found " + std::to_string(fields.size()) +
                                   (fields.size() == 1 ? " field" : " fields"));
            continue;
        }
        std::string problem;
        if (!CheckAddress(fields[0], problem)) {
            out.problems.push_back(at + problem);
            continue;
        }
        const auto [it, fresh] = seen.emplace(fields[0], number);
        if (!fresh) {
            out.duplicates.push_back(at + fields[0] + " already listed on line " +
                                     std::to_string(it->second));
            continue;
        }
        out.targets.push_back({fields[0], fields[1], fields.size() > 2 ? fields[2] : std::string()});
    }
    return out;
}

bool CheckAddress(const std::string& text, std::string& problem) {
    if (Usable(text)) return true;
    problem = "'" + text + "' is not an IP address or host name";
    if (const std::string guess = Suggestion(text); !guess.empty())
        problem += "; did you mean '" + guess + "'?";
    return false;
}

}  // namespace vantor::cli
