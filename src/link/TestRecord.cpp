#include "link/TestRecord.h"

#include "core/Fields.h"
#include "core/ShowTime.h"
#include "core/TimeConv.h"
#include "core/JsonText.h"

namespace vantor {

std::string DefaultDateTimeText() {
    return RegionalDateTimeText(NowLocal());
}

bool PostTestRecord(THttpClient& http, const std::string& url, const std::string& deviceKey,
                    const std::string& personGuid, const std::string& showTime) {
    try {
        TFieldList fields;
        fields.Set("deviceKey", deviceKey);
        fields.Set("personGuid", personGuid);
        fields.Set("showTime", showTime);
        std::string reply, error;
        if (!http.Request(THttpVerb::Post, url, FormBody(fields), reply, error)) return false;
        const std::string text = SanitizeUtf8(reply);
        if (text.empty()) return false;
        Json parsed;
        return ParseJson(text, parsed, error);  // nothing of it is used
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vantor
