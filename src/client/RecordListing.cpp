/*
 * Turns a terminal's JSON replies into log lines and picture entries. ListRecords and ListFaces
 * check the shape first and return early with a problem text, then build one entry per element
 * through Entry, which derives the file name and whether it can be downloaded. Elements are moved
 * out of the parsed data, so whatever needs them whole is read beforehand. AsciiJsonText
 * re-escapes the face list for its file form.
 */
#include "client/RecordListing.h"

#include <algorithm>

#include "core/Text.h"
#include "core/TimeConv.h"

using vantor::Json;

namespace {

// The member `name` of a data part itself, or the value its text holds; null when neither gives one.
Json ListPart(const Json& obj, std::string_view name) {
    Json parsed;
    const Json* v = vantor::MemberAsJson(obj, name, parsed);
    // A value parsed from text lives in the local, so it is returned as that object; a member
    // found in place is copied out of obj.
    if (v == &parsed) return parsed;
    return v ? *v : Json();
}

// A decimal whole number with an optional sign, or a JSON integer.
bool WholeNumber(const Json* v, std::int64_t& out) {
    if (!v) return false;
    if (v->is_number_integer()) {
        // Above INT64_MAX the conversion to a signed value would turn the number negative, so it
        // is refused.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return false;
        out = v->get<std::int64_t>();
        return true;
    }
    // A JSON number with a fraction or exponent, such as 1.5, is no integer and fails here; out is
    // then left untouched.
    if (!v->is_string()) return false;
    const auto n = vantor::ParseDecimal<std::int64_t>(v->get_ref<const std::string&>());
    if (n) out = *n;
    return n.has_value();
}

TListedEntry Entry(std::string line, std::string path, Json item) {
    TListedEntry e;
    e.item = std::move(item);
    e.line = std::move(line);
    // The name must be taken while path still holds its text, since path is moved away below.
    e.fileName = EntryFileName(path);
    e.downloadable = PlainFileName(e.fileName);
    e.path = std::move(path);
    return e;
}

}  // namespace

std::string EntryFileName(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    // "/img/7.jpg" gives "7.jpg", a path without a separator gives itself, and one ending in a
    // separator gives an empty name, which PlainFileName refuses.
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Separators are not looked for here; Entry passes a name that EntryFileName has already cut.
bool PlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
#ifdef _WIN32
    if (name.find(':') != std::string_view::npos) return false;  // "C:x.jpg" is relative to another drive
#endif
    return true;
}

TListing ListRecords(std::string_view reData, const TTimeText& timeText) {
    TListing out;
    Json data;
    std::string error;
    if (reData.empty()) {
        out.problem = "记录数据为空";
        return out;
    }
    if (!vantor::ParseJson(reData, data, error)) {
        out.problem = "记录数据不是有效的 JSON：" + error;
        return out;
    }
    if (!data.is_object()) {
        out.problem = "记录数据不是 JSON 对象";
        return out;
    }
    const Json pageInfo = ListPart(data, "pageInfo");
    if (!pageInfo.is_object()) {
        out.problem =
            vantor::Member(data, "pageInfo") ? "记录数据的 pageInfo 不是对象" : "记录数据缺少 pageInfo";
        return out;
    }
    // Set before the records are checked, so a problem with those still leaves the page line to
    // print.
    out.summary = "pageInfo: index:" + std::to_string(vantor::ReadInt(pageInfo, "index")) +
                  ",length:" + std::to_string(vantor::ReadInt(pageInfo, "length")) +
                  ",total:" + std::to_string(vantor::ReadInt(pageInfo, "total")) +
                  ",size:" + std::to_string(vantor::ReadInt(pageInfo, "size")) + ";";

    // This is a separate copy, not const, so the loop can move its elements into the entries.
    Json records = ListPart(data, "records");
    if (!records.is_array()) {
        out.problem =
            vantor::Member(data, "records") ? "记录数据的 records 不是列表" : "记录数据缺少 records";
        return out;
    }
    out.entries.reserve(records.size());
    for (Json& r : records) {
        const Json* time = vantor::Member(r, "time");
        std::int64_t ms = 0;
        if (!WholeNumber(time, ms)) {
            out.error = vantor::NotAWholeNumber(vantor::ValueAsText(time));
            break;
        }
        // Checked before UnixMsToDateTime is given the value; a failure ends the list but keeps
        // the entries made so far.
        if (!ShowableUnixMs(ms)) {
            out.error = "'" + vantor::ValueAsText(time) + "' 不是有效的时间";
            break;
        }
        std::string path = vantor::ReadText(r, "path");
        // Person 7 with path "/img/7.jpg", state 1 and type "a" gives
        // "7,<time>,/img/7.jpg,7.jpg,1,a".
        std::string line = vantor::ReadText(r, "personId");
        line += ',';
        line += timeText(UnixMsToDateTime(ms));
        line += ',';
        line += path;
        line += ',';
        line += EntryFileName(path);
        line += ',';
        line += std::to_string(vantor::ReadInt(r, "state"));
        line += ',';
        line += vantor::ReadText(r, "type");
        // The record is moved last: the time pointer and the reads above all need it intact.
        out.entries.push_back(Entry(std::move(line), std::move(path), std::move(r)));
    }
    return out;
}

TListing ListFaces(std::string_view reData) {
    TListing out;
    Json data;
    std::string error;
    if (!vantor::ParseJson(reData, data, error)) {
        out.problem = "人脸数据不是有效的 JSON：" + error;
        return out;
    }
    if (!data.is_array()) {
        out.problem = "人脸数据不是列表";
        return out;
    }
    // The file text must be made before the loop, which moves the faces out of data and leaves it
    // hollow.
    out.faceFile = AsciiJsonText(data);
    out.entries.reserve(data.size());
    for (Json& f : data) {
        std::string path = vantor::ReadText(f, "path");
        std::string line = vantor::ReadText(f, "personId") + ',' + vantor::ReadText(f, "faceId") + ',' + path;
        out.entries.push_back(Entry(std::move(line), std::move(path), std::move(f)));
    }
    return out;
}

std::string AsciiJsonText(const Json& value) {
    // The compact writer gives the order and the structure; only the inside of its strings is re-escaped.
    const std::string compact = vantor::CompactJson(value);
    std::string out;
    out.reserve(compact.size() + compact.size() / 4);
    bool inString = false;
    // The loop header does not advance i; each branch must do so itself, or the loop would never
    // end.
    for (size_t i = 0; i < compact.size();) {
        const char c = compact[i];
        // A bare quote always bounds a string, because an escaped one is consumed together with
        // its backslash in the next branch.
        if (!inString || c == '"') {  // structure, or the quote that opens or closes a string
            if (c == '"') inString = !inString;
            out += c;
            ++i;
            continue;
        }
        if (c == '\\') {  // an escape the compact writer made: keep it whole
            const size_t len = i + 1 < compact.size() && compact[i + 1] == 'u' ? 6 : 2;
            out.append(compact, i, len);
            i += len;
            continue;
        }
        // A byte that starts no valid sequence counts as itself.
        const auto b0 = static_cast<unsigned char>(compact[i]);
        const char32_t cp = vantor::NextUtf8(compact, i).value_or(b0);
        switch (cp) {
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // 127 is inside the range and is written raw.
                if (cp >= 32 && cp <= 127) {
                    out += static_cast<char>(cp);
                } else if (cp >= 0x10000) {
                    const auto [high, low] = vantor::Utf16Surrogates(cp);
                    vantor::AppendUnicodeEscape(out, high);
                    vantor::AppendUnicodeEscape(out, low);
                } else {
                    vantor::AppendUnicodeEscape(out, cp);
                }
        }
    }
    return out;
}
