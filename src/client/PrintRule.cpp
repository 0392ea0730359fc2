/*
 * Chooses a command's log line from its outcome and the two texts left behind, with a fixed
 * success text for FaceCreate when both are empty.
 */
#include "client/PrintRule.h"

namespace vantor {

std::string PrintedText(TPrintRule rule, bool ok, const std::string& rltMsg, const std::string& reData) {
    switch (rule) {
        case TPrintRule::Rule:
            return ok ? reData : rltMsg;
        case TPrintRule::RltMsg:
            return rltMsg;
        case TPrintRule::FaceCreate:
            if (!ok) return rltMsg;
            if (!reData.empty()) return reData;
            if (!rltMsg.empty()) return rltMsg;
            return "人脸照片创建成功.";
        case TPrintRule::Download:
            return ok ? "downloaded " + reData : rltMsg;
        case TPrintRule::Nothing:
            return {};
    }
    // Reached only by a value outside the enumerators, which prints like RltMsg.
    return rltMsg;
}

}  // namespace vantor
