#include "core/Fields.h"

#include <algorithm>

namespace vantor {

void TFieldList::Set(std::string_view name, std::string_view value) {
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.first == name; });
    if (value.empty()) {
        if (it != items_.end()) items_.erase(it);
    } else if (it != items_.end()) {
        it->second.assign(value);
    } else {
        items_.emplace_back(std::string(name), std::string(value));
    }
}

std::string TFieldList::Value(std::string_view name) const {
    for (const auto& [n, v] : items_)
        if (n == name) return v;
    return {};
}

bool TFieldList::Has(std::string_view name) const {
    return std::any_of(items_.begin(), items_.end(), [&](const auto& p) { return p.first == name; });
}

namespace {

bool IsAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

template <typename Keep>
std::string PercentEncode(std::string_view text, bool spaceAsPlus, Keep keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsAlnum(c) || keep(c)) {
            out += ch;
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string FormEncode(std::string_view text) {
    return PercentEncode(text, true, [](unsigned char c) { return c == '*' || c == '-' || c == '.' || c == '_'; });
}

std::string QueryEncode(std::string_view text) {
    return PercentEncode(text, false, [](unsigned char c) { return c == '-' || c == '.' || c == '_' || c == '~'; });
}

std::string FormBody(const TFieldList& fields) {
    size_t size = 0;
    for (const auto& [n, v] : fields.Items()) size += n.size() + v.size() + 2;
    std::string body;
    body.reserve(size + size / 2);  // Base64 values grow by their '+', '/' and '=' only
    for (const auto& [n, v] : fields.Items()) {
        if (!body.empty()) body += '&';
        body += FormEncode(n);
        body += '=';
        body += FormEncode(v);
    }
    return body;
}

std::string SanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        char32_t min = 0;
        if (b0 < 0x80) len = 1;
        else if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, min = 0x80;
        else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, min = 0x800;
        else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, min = 0x10000;
        bool ok = len > 0 && i + len <= s.size();
        char32_t cp = len == 1 ? b0 : (len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07);
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace vantor
