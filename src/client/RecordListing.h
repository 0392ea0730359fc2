#pragma once
// The record and face lists a terminal hands back, read into the log's lines and the pictures to fetch,
// and the face list's file form. No widgets here: the window prints what this produces.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/JsonText.h"
#include "core/TimeConv.h"

// One record or face of a list.
struct TListedEntry {
    std::string line;  // the log line
    std::string path;  // the picture's URL on the terminal
    std::string
        fileName;  // the part of `path` after its last "/" or "\"; also its name in the working folder
    bool downloadable = false;  // false for a name that is no plain file name (empty, "." or "..")
    vantor::Json item;          // the record or face as the terminal gave it
};

struct TListing {
    std::string summary;  // records: the page line; empty when the reply has no usable pageInfo
    std::string
        problem;  // the reply lacks the expected shape: printed after the summary, nothing else follows
    std::vector<TListedEntry> entries;
    // An entry whose time is no whole number ends the list: the entries before it are listed, this text
    // goes to the error box and nothing is downloaded.
    std::string error;
    std::string faceFile;  // faces: the text of face.json
};

// Date-time as the user reads it.
using TTimeText = std::function<std::string(vantor::TDateTime)>;

// The data part of a record query: "pageInfo" and "records", each an object/list or text holding one.
TListing ListRecords(std::string_view reData, const TTimeText& timeText);
// The data part of a face query: a list of faces.
TListing ListFaces(std::string_view reData);

std::string EntryFileName(std::string_view path);
// True when `name` lands as a file in the working folder.
bool PlainFileName(std::string_view name);

// Compact JSON text in pure ASCII: members in name order, "/" as "\/", the five control escapes and
// every other character outside 32..127 as \u with four lower-case hex digits (UTF-16 units).
std::string AsciiJsonText(const vantor::Json& value);
