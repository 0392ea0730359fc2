#pragma once
// The ordered form-field list and the two percent encoders (decoding and UTF-8 repair: core/Text.h).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Text.h"

namespace vantor {

// Name=value pairs in the order they were first set. Setting a present name replaces its value in place;
// setting a name to the empty text removes it, so an empty field is never sent.
class TFieldList {
public:
    void Clear() { items_.clear(); }
    void Set(std::string_view name, std::string_view value);
    std::string Value(std::string_view name) const;  // empty when absent
    const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }
    size_t Count() const { return items_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// Form encoding: letters, digits and "*-._" kept, space as "+", every other byte as %XX (upper-case hex).
std::string FormEncode(std::string_view text);
// Query encoding: letters, digits and "-._~" kept, every other byte as %XX.
std::string QueryEncode(std::string_view text);
// application/x-www-form-urlencoded body of the list, pairs in list order.
std::string FormBody(const TFieldList& fields);

}  // namespace vantor
