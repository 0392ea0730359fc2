#pragma once
// The ordered form-field list and the two percent encoders (decoding and UTF-8 repair: core/Text.h).
#include <span>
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

// A field of a body made in one go. With `base64`, `value` is bytes that travel as their standard Base64
// on one line; otherwise it is the text itself. A field whose value is empty is left out, as a TFieldList
// leaves it out.
struct TFormField {
    std::string_view name;
    std::string_view value;
    bool base64 = false;
};
// The body of `fields` in order, written over `body`: the same bytes as FormBody of a list holding the same
// texts (a picture as its Base64 text). A picture is Base64-encoded and form-encoded in the same pass,
// straight into the body, which is sized once: its Base64 text is never made on the way. `body` keeps its
// capacity, so that one buffer serves picture after picture.
void FormBody(std::span<const TFormField> fields, std::string& body);

}  // namespace vantor
