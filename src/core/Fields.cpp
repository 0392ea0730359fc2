#include "core/Fields.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

// Base64 as the form encoding writes it. Its alphabet keeps 62 characters and escapes '+' and '/', its pad
// '=' is escaped too; the table above says so, and the tables below are made from it, so the two cannot
// part. Sextets go in pairs: one look-up gives the up to six characters of twelve bits.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the form encoding of `ch` at `p`; its length.
constexpr size_t PutFormChar(char* p, char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if (kFormTable.cls[c] == kKeep) {
        p[0] = ch;
        return 1;
    }
    p[0] = '%';
    p[1] = HexDigitUpper(c >> 4);
    p[2] = HexDigitUpper(c);
    return 3;
}

struct TSextetPair {
    char text[7];  // 8 bytes in all, so that an entry goes out with one fixed-size copy
    unsigned char size;
};

constexpr std::array<TSextetPair, 4096> MakeSextetPairs() {
    std::array<TSextetPair, 4096> t{};
    for (size_t v = 0; v < t.size(); ++v) {
        t[v].size = static_cast<unsigned char>(PutFormChar(t[v].text, kBase64Alphabet[v >> 6]));
        t[v].size += static_cast<unsigned char>(PutFormChar(t[v].text + t[v].size, kBase64Alphabet[v & 63]));
    }
    return t;
}
constexpr std::array<TSextetPair, 4096> kSextetPairs = MakeSextetPairs();

// The size count below takes the sextets 62 and 63 for the only ones escaped, to three characters each.
constexpr bool OnlyTheLastTwoSextetsEscaped() {
    for (size_t v = 0; v < kSextetPairs.size(); ++v)
        if (kSextetPairs[v].size != 2 + ((v >> 6) >= 62 ? 2 : 0) + ((v & 63) >= 62 ? 2 : 0)) return false;
    return true;
}
static_assert(OnlyTheLastTwoSextetsEscaped());

// Three bytes as one group of four sextets, first byte highest.
constexpr unsigned Group(const unsigned char* in) {
    return unsigned{in[0]} << 16 | unsigned{in[1]} << 8 | in[2];
}

// Six bytes as two groups, eight sextets, in a 48-bit number, first byte highest. Reads eight bytes.
std::uint64_t TwoGroups(const unsigned char* in) {
    std::uint64_t w;
    std::memcpy(&w, in, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w >> 16;
}

// Writes the one or two bytes after the last whole group at `p`, with their padding; the length (12 at
// most).
size_t PutTail(char* p, const unsigned char* in, size_t left) {
    if (left == 0) return 0;
    const unsigned v = unsigned{in[0]} << 16 | (left == 2 ? unsigned{in[1]} << 8 : 0u);
    const TSextetPair& pair = kSextetPairs[v >> 12];
    std::memcpy(p, pair.text, pair.size);
    size_t n = pair.size;
    if (left == 2) n += PutFormChar(p + n, kBase64Alphabet[v >> 6 & 63]);
    for (size_t pad = left; pad < 3; ++pad) n += PutFormChar(p + n, '=');
    return n;
}

// The length of the form encoding of the Base64 of `bytes`: four characters a group, two more for each
// '+' or '/'.
size_t EncodedBase64Size(std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t groups = bytes.size() / 3;
    size_t n = groups * 4;
    // '+' and '/' are the sextets whose five high bits are all set. Eight sextets at a time, each counted
    // in a six-bit field of its own, the fields added up before one can overflow.
    constexpr std::uint64_t kSextetLowBits = 0x041041041041;
    while (groups >= 3) {  // TwoGroups reads into a third
        std::uint64_t counts = 0;
        for (int step = 0; step < 63 && groups >= 3; ++step, groups -= 2, in += 6) {
            const std::uint64_t w = TwoGroups(in);
            counts += (w >> 1 & w >> 2 & w >> 3 & w >> 4 & w >> 5) & kSextetLowBits;
        }
        for (int field = 0; field < 8; ++field) n += 2 * (counts >> (6 * field) & 63);
    }
    for (; groups > 0; --groups, in += 3) {
        const unsigned v = Group(in);
        n += kSextetPairs[v >> 12].size + kSextetPairs[v & 0xFFF].size - 4;
    }
    char tail[16];
    return n + PutTail(tail, in, bytes.size() % 3);
}

// Writes the form encoding of the Base64 of `bytes` at `p`, EncodedBase64Size bytes.
void PutEncodedBase64(char* p, std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    // Each pair goes out as its whole entry, up to six bytes beyond its own text. While two more groups
    // follow, eight characters or more, those bytes are overwritten by them and never pass the value's end.
    for (; left >= 12; left -= 6, in += 6) {
        const std::uint64_t w = TwoGroups(in);
        const TSextetPair& a = kSextetPairs[w >> 36];
        const TSextetPair& b = kSextetPairs[w >> 24 & 0xFFF];
        const TSextetPair& c = kSextetPairs[w >> 12 & 0xFFF];
        const TSextetPair& d = kSextetPairs[w & 0xFFF];
        // The offsets are summed beside the copies, so that one copy need not wait for the one before.
        const size_t ab = a.size + b.size, abc = ab + c.size;
        std::memcpy(p, &a, sizeof a);
        std::memcpy(p + a.size, &b, sizeof b);
        std::memcpy(p + ab, &c, sizeof c);
        std::memcpy(p + abc, &d, sizeof d);
        p += abc + d.size;
    }
    for (; left >= 3; left -= 3, in += 3) {
        const unsigned v = Group(in);
        for (const unsigned half : {v >> 12, v & 0xFFF}) {
            std::memcpy(p, kSextetPairs[half].text, kSextetPairs[half].size);
            p += kSextetPairs[half].size;
        }
    }
    PutTail(p, in, left);
}

}  // namespace

std::string FormEncode(std::string_view text) {
    return Encode(text, kFormTable);
}

std::string QueryEncode(std::string_view text) {
    return Encode(text, kQueryTable);
}

std::string FormBody(const TFieldList& fields) {
    std::vector<TFormField> all;
    all.reserve(fields.Count());
    for (const auto& [n, v] : fields.Items()) all.push_back({n, v});
    std::string body;
    FormBody(all, body);
    return body;
}

// Encoded straight into a body sized once, each value read twice (measure, write): a picture field is
// never copied through a temporary and the body never grows by reallocation.
void FormBody(std::span<const TFormField> fields, std::string& body) {
    std::vector<std::pair<size_t, size_t>> sizes;
    sizes.reserve(fields.size());
    size_t total = 0;
    for (const TFormField& f : fields) {
        if (f.value.empty()) continue;
        sizes.emplace_back(EncodedSize(f.name, kFormTable),
                           f.base64 ? EncodedBase64Size(f.value) : EncodedSize(f.value, kFormTable));
        total += (total ? 1 : 0) + sizes.back().first + 1 + sizes.back().second;  // [&]name=value
    }
    body.clear();
    body.reserve(total);
    size_t i = 0;
    for (const TFormField& f : fields) {
        if (f.value.empty()) continue;
        if (!body.empty()) body += '&';
        AppendEncoded(body, f.name, sizes[i].first, kFormTable);
        body += '=';
        if (f.base64) {
            const size_t at = body.size();
            body.resize(at + sizes[i].second);
            PutEncodedBase64(body.data() + at, f.value);
        } else {
            AppendEncoded(body, f.value, sizes[i].second, kFormTable);
        }
        ++i;
    }
}

}  // namespace vantor
