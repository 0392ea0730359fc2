/*
 * Builds a local-time text and posts it with two identifiers as a form; success means the reply
 * parsed.
 */
#include "link/TestRecord.h"

#include "core/Fields.h"
#include "core/ShowTime.h"
#include "core/TimeConv.h"

namespace vantor {

std::string DefaultDateTimeText() {
    return RegionalDateTimeText(NowLocal());
}

bool PostTestRecord(THttpClient& http, const std::string& url, const std::string& deviceKey,
                    const std::string& personGuid, const std::string& showTime) {
    // Failures must end here as false: the caller's worker queues its job's clean-up after this
    // call, and an escaping exception would skip that.
    try {
        TFieldList fields;
        fields.Set("deviceKey", deviceKey);
        fields.Set("personGuid", personGuid);
        fields.Set("showTime", showTime);
        std::string reply;
        // Nothing of the reply is used.
        return RequestJson(http, THttpVerb::Post, url, FormBody(fields), reply).end ==
               TJsonReply::TEnd::Parsed;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vantor
