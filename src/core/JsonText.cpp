#include "core/JsonText.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Text.h"

namespace vantor {

namespace {

// Builds the document as the library's own parser does, and refuses a container that would open deeper
// than the bound: the parser stops right there.
template <class Doc>
class TBoundedBuilder {
public:
    using number_integer_t = typename Doc::number_integer_t;
    using number_unsigned_t = typename Doc::number_unsigned_t;
    using number_float_t = typename Doc::number_float_t;
    using string_t = typename Doc::string_t;
    using binary_t = typename Doc::binary_t;

    TBoundedBuilder(Doc& root, int maxDepth)
        : root_(root), maxDepth_(static_cast<size_t>(std::max(maxDepth, 0))) {}

    bool null() { return Put(nullptr); }
    bool boolean(bool value) { return Put(value); }
    bool number_integer(number_integer_t value) { return Put(value); }
    bool number_unsigned(number_unsigned_t value) { return Put(value); }
    bool number_float(number_float_t value, const string_t&) { return Put(value); }
    bool string(string_t& value) { return Put(value); }
    bool binary(binary_t& value) { return Put(value); }
    bool start_object(std::size_t) { return Open(Doc::value_t::object); }
    bool key(string_t& name) {
        member_ = &open_.back()->template get_ref<typename Doc::object_t&>()[name];
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(Doc::value_t::array); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const typename Doc::exception& e) {
        error_ = e.what();
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    std::string& error() { return error_; }

private:
    template <class Value>
    bool Put(Value&& value) {
        Place(std::forward<Value>(value));
        return true;
    }
    template <class Value>
    Doc* Place(Value&& value) {
        if (open_.empty()) {
            root_ = Doc(std::forward<Value>(value));
            return &root_;
        }
        Doc& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.template get_ref<typename Doc::array_t&>();
            items.emplace_back(std::forward<Value>(value));
            return &items.back();
        }
        *member_ = Doc(std::forward<Value>(value));
        return member_;
    }
    bool Open(typename Doc::value_t type) {
        if (open_.size() >= maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        open_.push_back(Place(type));
        return true;
    }
    bool Close() {
        open_.pop_back();
        return true;
    }

    Doc& root_;
    const size_t maxDepth_;
    std::vector<Doc*> open_;  // the containers open now, innermost last
    Doc* member_ = nullptr;   // the object member whose value comes next
    bool tooDeep_ = false;
    std::string error_;
};

// True when a control character stands raw inside a string. Most texts hold none at all, which a pass
// without branches tells quickly; blanks between values are no reason to copy the text.
bool RawControlInString(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    bool any = false;
    for (; i + 64 <= n && !any; i += 64) {
        unsigned char low = 0;
        for (size_t k = 0; k < 64; ++k) low |= static_cast<unsigned char>(p[i + k] < 0x20);
        any = low != 0;
    }
    for (size_t k = i; k < n && !any; ++k) any = p[k] < 0x20;
    if (!any) return false;
    bool inString = false;
    for (size_t k = 0; k < n; ++k) {
        const unsigned char c = p[k];
        if (inString && c == '\\') {
            ++k;
        } else if (c == '"') {
            inString = !inString;
        } else if (inString && c < 0x20) {
            return true;
        }
    }
    return false;
}

// Terminals (and our own compact writer) leave control characters raw inside strings; a strict parser
// refuses them, so they are escaped before parsing. Everything outside strings is left alone.
std::string EscapeRawControls(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString && c == '\\' && i + 1 < text.size()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c == '"') inString = !inString;
        const auto u = static_cast<unsigned char>(c);
        if (inString && u < 0x20) {
            AppendUnicodeEscape(out, u);
        } else {
            out += c;
        }
    }
    return out;
}

// The UTF-16 code unit of the escape "\uXXXX" at `text[i]`, or -1 when none stands there.
int UnicodeEscapeAt(std::string_view text, size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = HexValue(text[k]);
        if (h < 0) return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

constexpr bool HighSurrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool LowSurrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// True when an escape of a surrogate may stand in `text`: "\u" and then "d8" to "df" in either case. Most
// replies hold none, and they are read without a copy.
bool MaySurrogateEscape(std::string_view text) {
    for (size_t i = text.find("\\u"); i != std::string_view::npos; i = text.find("\\u", i + 1)) {
        if (i + 4 > text.size()) return false;
        const int h = HexValue(text[i + 3]);
        if ((text[i + 2] == 'd' || text[i + 2] == 'D') && h >= 8) return true;
    }
    return false;
}

// A terminal that cuts a name inside a character of four UTF-8 bytes sends half its surrogate pair as an
// escape, which the parser refuses along with the whole reply. Every surrogate escape that is not the first
// half of a pair followed by its second becomes "\ufffd", as a stray byte does; the rest stays as it came,
// so whatever else is wrong with the text is still refused.
std::string RepairSurrogateEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString || c != '\\') {
            if (c == '"') inString = !inString;
            out += c;
            continue;
        }
        const int unit = UnicodeEscapeAt(text, i);
        if (unit < 0) {  // another escape, or a broken one for the parser to refuse
            out += c;
            if (i + 1 < text.size()) out += text[++i];
            continue;
        }
        if (HighSurrogate(unit) && LowSurrogate(UnicodeEscapeAt(text, i + 6))) {
            out.append(text.substr(i, 12));
            i += 11;
        } else if (HighSurrogate(unit) || LowSurrogate(unit)) {
            out += "\\ufffd";
            i += 5;
        } else {
            out.append(text.substr(i, 6));
            i += 5;
        }
    }
    return out;
}

}  // namespace

template <class Doc>
TJsonParse ParseBounded(std::string_view text, int maxDepth, Doc& out, std::string* error) {
    Doc parsed;
    TBoundedBuilder<Doc> builder(parsed, maxDepth);
    const bool ok = Doc::sax_parse(text.begin(), text.end(), &builder, Doc::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
    if (ok) {
        out = std::move(parsed);
        return TJsonParse::Parsed;
    }
    ReleaseJson(parsed);  // a long text may fail late, with much of it built
    if (builder.tooDeep()) return TJsonParse::TooDeep;
    if (error) *error = std::move(builder.error());
    return TJsonParse::Invalid;
}
template TJsonParse ParseBounded(std::string_view, int, Json&, std::string*);
template TJsonParse ParseBounded(std::string_view, int, nlohmann::ordered_json&, std::string*);

template <class Doc>
void ReleaseJson(Doc& doc) {
    // Takes the last element of the innermost container that still has one; a container is taken once
    // it is empty. Only the open containers are held aside, never their elements.
    std::vector<Doc*> open{&doc};
    while (!open.empty()) {
        Doc& container = *open.back();
        if (!container.is_structured() || container.empty()) {
            open.pop_back();
            continue;
        }
        Doc& last = container.back();
        if (last.is_structured() && !last.empty()) {
            open.push_back(&last);
        } else if (container.is_array()) {
            container.template get_ref<typename Doc::array_t&>().pop_back();
        } else {
            auto& members = container.template get_ref<typename Doc::object_t&>();
            members.erase(std::prev(members.end()));
        }
    }
    doc = Doc();
}
template void ReleaseJson(Json&);
template void ReleaseJson(nlohmann::ordered_json&);

bool ParseJson(std::string_view input, Json& out, std::string& error) {
    std::string escaped;
    std::string_view text = input;
    if (RawControlInString(input)) {
        escaped = EscapeRawControls(input);
        text = escaped;
    }
    switch (ParseBounded(text, kMaxJsonDepth, out, &error)) {
        case TJsonParse::Parsed:
            return true;
        case TJsonParse::TooDeep:
            error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        case TJsonParse::Invalid:
            break;
    }
    return false;
}

bool ParseRepairedJson(std::string_view bytes, Json& out, std::string& error) {
    std::string repaired;
    std::string_view text = bytes;
    if (!IsValidUtf8(text)) {
        repaired = SanitizeUtf8(text);
        text = repaired;
    }
    if (MaySurrogateEscape(text)) {
        repaired = RepairSurrogateEscapes(text);
        text = repaired;
    }
    return ParseJson(text, out, error);
}

namespace {

// Next UTF-16 code unit(s) of a UTF-8 text; invalid bytes count as themselves.
struct Utf16Reader {
    std::string_view s;
    size_t i = 0;
    char16_t pending = 0;

    bool next(char16_t& out) {
        if (pending) {
            out = pending;
            pending = 0;
            return true;
        }
        if (i >= s.size()) return false;
        const auto b0 = static_cast<unsigned char>(s[i]);
        const char32_t cp = NextUtf8(s, i).value_or(b0);
        if (cp >= 0x10000) {
            std::tie(out, pending) = Utf16Surrogates(cp);
        } else {
            out = static_cast<char16_t>(cp);
        }
        return true;
    }
};

void WriteString(std::string& out, const std::string& s) {
    out += '"';
    for (const char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += "\\u0000";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

void WriteScalar(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::string:
            WriteString(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            out += std::isfinite(d) ? v.dump() : "null";
            break;
        }
        default:
            out += "null";
    }
}

}  // namespace

bool Utf16Less(std::string_view a, std::string_view b) {
    Utf16Reader ra{a}, rb{b};
    for (;;) {
        char16_t ca = 0, cb = 0;
        const bool ha = ra.next(ca), hb = rb.next(cb);
        if (!ha || !hb) return !ha && hb;
        if (ca != cb) return ca < cb;
    }
}

std::string CompactJson(const Json& value) {
    std::string out;
    AppendCompactJson(out, value);
    return out;
}

void AppendCompactJson(std::string& out, const Json& value) {
    // An explicit stack of open containers replaces recursion.
    struct Frame {
        const Json* container;
        std::vector<std::pair<const std::string*, const Json*>> members;  // objects, sorted
        size_t next = 0;
    };
    std::vector<Frame> stack;

    auto open = [&](const Json& v) {
        if (v.is_object()) {
            out += '{';
            Frame f{&v, {}, 0};
            f.members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) f.members.emplace_back(&it.key(), &it.value());
            std::stable_sort(f.members.begin(), f.members.end(),
                             [](const auto& x, const auto& y) { return Utf16Less(*x.first, *y.first); });
            stack.push_back(std::move(f));
        } else if (v.is_array()) {
            out += '[';
            stack.push_back(Frame{&v, {}, 0});
        } else {
            WriteScalar(out, v);
        }
    };

    open(value);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const bool isObject = f.container->is_object();
        const size_t count = isObject ? f.members.size() : f.container->size();
        if (f.next >= count) {
            out += isObject ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (f.next > 0) out += ',';
        const Json* child;
        if (isObject) {
            WriteString(out, *f.members[f.next].first);
            out += ':';
            child = f.members[f.next].second;
        } else {
            child = &(*f.container)[f.next];
        }
        ++f.next;
        open(*child);  // may push: `f` is not used after this
    }
}

const Json* Member(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(std::string(name));
    return it == obj.end() ? nullptr : &*it;
}

const Json* MemberAsJson(const Json& obj, std::string_view name, Json& parsed) {
    const Json* v = Member(obj, name);
    if (!v || !v->is_string()) return v;
    std::string ignored;
    return ParseJson(v->get_ref<const std::string&>(), parsed, ignored) ? &parsed : nullptr;
}

std::string ValueAsText(const Json* v) {
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
    return CompactJson(*v);
}

bool ValueAsBool(const Json* v) {
    if (!v) return false;
    switch (v->type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return v->get<bool>();
        case Json::value_t::number_integer:
            return v->get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v->get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return v->get<double>() != 0.0;
        case Json::value_t::string:
            return !v->get_ref<const std::string&>().empty();
        default:
            return true;  // objects and arrays
    }
}

std::int64_t ValueAsInt(const Json* v) {
    if (!v) return 0;
    switch (v->type()) {
        case Json::value_t::boolean:
            return v->get<bool>() ? 1 : 0;
        case Json::value_t::number_integer:
            return v->get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = v->get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            const double d = std::nearbyint(v->get<double>());  // half to even
            if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return 0;
            return static_cast<std::int64_t>(d);
        }
        case Json::value_t::string: {
            return ParseDecimal<std::int64_t>(v->get_ref<const std::string&>()).value_or(0);
        }
        default:
            return 0;
    }
}

std::string ReadText(const Json& obj, std::string_view name) {
    return ValueAsText(Member(obj, name));
}
bool ReadBool(const Json& obj, std::string_view name) {
    return ValueAsBool(Member(obj, name));
}
std::int64_t ReadInt(const Json& obj, std::string_view name) {
    return ValueAsInt(Member(obj, name));
}

}  // namespace vantor
