#include "core/Fields.h"

#include <algorithm>

namespace vantor {

void TFieldList::Set(std::string_view name, std::string_view value) {
    const auto it =
        std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.first == name; });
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

namespace {

// What each byte becomes: kept as itself, written as '+', or escaped as %XX. A table keeps the loop to
// one lookup per byte; pictures make this the hottest loop of an upload.
enum : unsigned char { kEscape, kKeep, kPlus };
struct TEncodeTable {
    unsigned char cls[256];
};

constexpr TEncodeTable MakeTable(std::string_view keepExtra, bool spaceAsPlus) {
    TEncodeTable t{};
    for (int c = 0; c < 256; ++c) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        t.cls[c] = alnum || keepExtra.find(static_cast<char>(c)) != std::string_view::npos ? kKeep : kEscape;
    }
    if (spaceAsPlus) t.cls[static_cast<unsigned char>(' ')] = kPlus;
    return t;
}

constexpr TEncodeTable kFormTable = MakeTable("*-._", true);
constexpr TEncodeTable kQueryTable = MakeTable("-._~", false);

size_t EncodedSize(std::string_view text, const TEncodeTable& t) {
    size_t n = text.size();
    for (const char ch : text) n += t.cls[static_cast<unsigned char>(ch)] == kEscape ? 2 : 0;
    return n;
}

// Appends the encoding of `text`, `size` bytes long (EncodedSize), to `out`, growing it once.
void AppendEncoded(std::string& out, std::string_view text, size_t size, const TEncodeTable& t) {
    const size_t at = out.size();
    out.resize(at + size);
    char* p = out.data() + at;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (t.cls[c]) {
            case kKeep:
                *p++ = ch;
                break;
            case kPlus:
                *p++ = '+';
                break;
            default:
                *p++ = '%';
                *p++ = HexDigitUpper(c >> 4);
                *p++ = HexDigitUpper(c);
        }
    }
}

std::string Encode(std::string_view text, const TEncodeTable& t) {
    std::string out;
    AppendEncoded(out, text, EncodedSize(text, t), t);
    return out;
}

}  // namespace

std::string FormEncode(std::string_view text) {
    return Encode(text, kFormTable);
}

std::string QueryEncode(std::string_view text) {
    return Encode(text, kQueryTable);
}

// Encoded straight into a body sized once, each value read twice (measure, write): a picture field is
// never copied through a temporary and the body never grows by reallocation.
std::string FormBody(const TFieldList& fields) {
    std::vector<std::pair<size_t, size_t>> sizes;
    sizes.reserve(fields.Count());
    size_t total = 0;
    for (const auto& [n, v] : fields.Items()) {
        sizes.emplace_back(EncodedSize(n, kFormTable), EncodedSize(v, kFormTable));
        total += sizes.back().first + sizes.back().second + 2;
    }
    std::string body;
    body.reserve(total);
    size_t i = 0;
    for (const auto& [n, v] : fields.Items()) {
        if (!body.empty()) body += '&';
        AppendEncoded(body, n, sizes[i].first, kFormTable);
        body += '=';
        AppendEncoded(body, v, sizes[i].second, kFormTable);
        ++i;
    }
    return body;
}

}  // namespace vantor
