#include "core/JsonText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "core/Text.h"

namespace vantor {

namespace {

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

}  // namespace

bool ParseJson(std::string_view input, Json& out, std::string& error) {
    std::string escaped;
    std::string_view text = input;
    if (std::any_of(input.begin(), input.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        escaped = EscapeRawControls(input);
        text = escaped;
    }
    bool tooDeep = false;
    try {
        Json parsed = Json::parse(text.begin(), text.end(), JsonDepthGuard<Json>(kMaxJsonDepth, tooDeep),
                                  /*allow_exceptions=*/true);
        if (tooDeep) {
            error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        out = std::move(parsed);
        return true;
    } catch (const Json::exception& e) {
        error = tooDeep ? "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels" : e.what();
        return false;
    }
}

bool ParseRepairedJson(std::string_view bytes, Json& out, std::string& error) {
    return ParseJson(SanitizeUtf8(bytes), out, error);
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
    // An explicit stack of open containers replaces recursion.
    struct Frame {
        const Json* container;
        std::vector<std::pair<const std::string*, const Json*>> members;  // objects, sorted
        size_t next = 0;
    };
    std::string out;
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
    return out;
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
