#pragma once
// The sample recognition record that "测试发送记录" posts to a test server.
#include <string>

#include "client/HttpClient.h"

namespace vantor {

// The current local date and time in the user's regional form: short date, one blank, long time.
std::string DefaultDateTimeText();

// POSTs deviceKey, personGuid and showTime as a form to `url` with `http` and reads the reply as JSON.
// Every failure is swallowed; the result only tells whether a reply body was parsed, for the curious.
bool PostTestRecord(THttpClient& http, const std::string& url, const std::string& deviceKey,
                    const std::string& personGuid, const std::string& showTime);

}  // namespace vantor
