#pragma once
// What a command prints in the log once it has run, from how it ended and what the client left behind.
#include <string>

namespace vantor {

enum class TPrintRule {
    Rule,        // reData on success, rltMsg on failure
    RltMsg,      // rltMsg whatever the outcome
    FaceCreate,  // rltMsg on failure; else reData, else rltMsg, else "人脸照片创建成功."
    Download,    // "downloaded " and reData (what was fetched) on success, rltMsg on failure
    Nothing,     // no line: the command prints its own
};

// The line `rule` prints; empty for Nothing.
std::string PrintedText(TPrintRule rule, bool ok, const std::string& rltMsg, const std::string& reData);

}  // namespace vantor
