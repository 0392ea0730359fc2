#pragma once
// JSON as the terminals and the cloud speak it: parsing with a depth bound, the compact text writer,
// and the three lenient member readers.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor {

using Json = nlohmann::json;

// Nesting deeper than this is refused when parsing, so no later step can exhaust the stack.
constexpr int kMaxJsonDepth = 512;

// The depth bound of every parse of outside JSON: a parser callback that refuses nesting deeper than
// `maxDepth` and sets `tooDeep` when it did. Refused parts are dropped as the parser meets them, so no
// later step walks a deep document. `Doc` is Json, or nlohmann::ordered_json where member order matters.
template <class Doc>
typename Doc::parser_callback_t JsonDepthGuard(int maxDepth, bool& tooDeep) {
    return [maxDepth, &tooDeep](int depth, typename Doc::parse_event_t event, Doc&) {
        if ((event == Doc::parse_event_t::object_start || event == Doc::parse_event_t::array_start) &&
            depth >= maxDepth)
            tooDeep = true;
        return !tooDeep;
    };
}

// Parses `text`; on failure returns false and leaves a readable reason in `error`. Control characters
// left raw inside strings are accepted, so whatever CompactJson writes parses again.
bool ParseJson(std::string_view text, Json& out, std::string& error);
// The same for bytes from a peer: what is not valid UTF-8 becomes U+FFFD first.
bool ParseRepairedJson(std::string_view bytes, Json& out, std::string& error);

// Compact JSON text: no blanks, object members in UTF-16 code-unit order of their names at every depth,
// only '"', '\\' and NUL escaped. Never recursive, so any depth is written.
std::string CompactJson(const Json& value);

// The lenient member readers. `obj` may be anything: a non-object has no members.
std::string ReadText(const Json& obj, std::string_view name);
bool ReadBool(const Json& obj, std::string_view name);
std::int64_t ReadInt(const Json& obj, std::string_view name);

// The same rules applied to a value itself (nullptr = absent).
std::string ValueAsText(const Json* v);
bool ValueAsBool(const Json* v);
std::int64_t ValueAsInt(const Json* v);

// The member `name` of `obj`, or nullptr when `obj` is no object or lacks it.
const Json* Member(const Json& obj, std::string_view name);
// The member `name` read as JSON: the member itself, or, when it is text, the JSON that text holds (parsed
// into `parsed`). Null when it is absent or its text does not parse.
const Json* MemberAsJson(const Json& obj, std::string_view name, Json& parsed);

// Orders two UTF-8 names as sequences of UTF-16 code units.
bool Utf16Less(std::string_view a, std::string_view b);

}  // namespace vantor
