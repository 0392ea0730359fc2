#pragma once
// The name/value list of one callback request, decoded from a query string and a form body.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor {

class TCallbackParams {
public:
    // Appends the pairs of "a=1&b=2" in their order. "+" is a blank, %XX escapes are bytes; the decoded bytes
    // are read as UTF-8, and what is not valid UTF-8 becomes U+FFFD. Empty pieces between "&"s are skipped,
    // a piece without "=" is a name with an empty value. Returns false, adding nothing more, once the list
    // would grow past `maxCount` pairs.
    bool AddEncoded(std::string_view encoded, std::size_t maxCount);

    // The first value whose name matches without regard to ASCII letter case; empty text when absent.
    std::string Value(std::string_view name) const;

    // One "name=value" line per pair in arrival order, CR LF between them.
    std::string Text() const;

    const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }
    std::size_t Count() const { return items_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// True for "application/x-www-form-urlencoded", in any letter case and with or without parameters.
bool IsFormContentType(std::string_view contentType);

// A request's parameters: the form body's when `contentType` is a form, then those of `target`'s query
// string. False when they come to more than `maxParams`.
bool ReadRequestParams(std::string_view contentType, std::string_view body, std::string_view target,
                       std::size_t maxParams, TCallbackParams& params);

}  // namespace vantor
