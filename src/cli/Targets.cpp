#include "cli/Targets.h"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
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

// A dotted IPv4 address or a host name; nothing that could change the terminal's URL.
bool UsableAddress(const std::string& ip) {
    if (ip.empty() || ip.size() > 253) return false;
    if (std::all_of(ip.begin(), ip.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; })) {
        // Four decimal parts without leading zeros, which a URL parser could read as octal.
        boost::system::error_code ec;
        boost::asio::ip::make_address_v4(ip, ec);
        return !ec;
    }
    return std::all_of(ip.begin(), ip.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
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
        if (!UsableAddress(fields[0])) {
            out.problems.push_back(at + "'" + fields[0] + "' is not an IPv4 address or host name");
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

}  // namespace vantor::cli
