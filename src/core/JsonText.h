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

// How a bounded parse ended.
enum class TJsonParse { Parsed, Invalid, TooDeep };

// The parse of every piece of outside JSON: one pass over `text`, in time linear in its size, that stops
// where nesting goes deeper than `maxDepth` arrays and objects, so no later step walks a deep document.
// `out` is written only when the text parsed; on Invalid, `error` (when given) holds the parser's text.
// `Doc` is Json, or nlohmann::ordered_json where member order matters.
template <class Doc>
TJsonParse ParseBounded(std::string_view text, int maxDepth, Doc& out, std::string* error = nullptr);
extern template TJsonParse ParseBounded(std::string_view, int, Json&, std::string*);
extern template TJsonParse ParseBounded(std::string_view, int, nlohmann::ordered_json&, std::string*);

// Empties `doc` one element at a time. The library's own teardown first moves every element of an array
// or object aside, which holds a wide document twice for a moment; a large reply goes through this instead.
template <class Doc>
void ReleaseJson(Doc& doc);
extern template void ReleaseJson(Json&);
extern template void ReleaseJson(nlohmann::ordered_json&);

// Parses `text` with the depth bound kMaxJsonDepth; on failure returns false and leaves a readable reason in
// `error`. Control characters left raw inside strings are accepted, so whatever CompactJson writes parses
// again.
bool ParseJson(std::string_view text, Json& out, std::string& error);
// The same for bytes from a peer: what is not valid UTF-8 becomes U+FFFD first. Text that needs no repair
// is read where it lies, without a copy.
bool ParseRepairedJson(std::string_view bytes, Json& out, std::string& error);

// Compact JSON text: no blanks, object members in UTF-16 code-unit order of their names at every depth,
// only '"', '\\' and NUL escaped. Never recursive, so any depth is written.
std::string CompactJson(const Json& value);
// The same text appended to `out`, which may have been given room for it beforehand.
void AppendCompactJson(std::string& out, const Json& value);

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
