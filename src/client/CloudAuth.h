#pragma once
// What the cloud half of TVantor adds to the client: the silent abandon, the hook through which the
// credential step talks to the user, and the request builders that the client and the hidden cloud page
// share (the operations themselves are rows of client/CloudEndpoints.h).
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/HttpClient.h"
#include "core/Fields.h"
#include "core/TimeConv.h"

// Raised by TVantor::token after its message has been shown: the operation is abandoned and nothing is
// sent. A UI layer swallows it without a further message; what() repeats the shown text for callers
// without a UI.
class EAbort : public std::exception {
public:
    explicit EAbort(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

namespace vantor {

// Shows a message to the user and returns when it has been acknowledged (the window installs a modal box).
using TMessageHook = std::function<void(const std::string& text)>;

// Seconds from 1970-01-01 00:00:00 to the wall-clock time `t`, the wall clock read as if it were UTC.
std::string CloudTimestamp(TDateTime t);

using TFields = std::vector<std::pair<std::string, std::string>>;

// {root}{versionNo}/{appId}/{path}: the two values encoded, `path` as given (its values already encoded).
// The root brings its own slash.
std::string CloudUrl(std::string_view root, std::string_view versionNo, std::string_view appId,
                     std::string_view path);

// A cloud operation's request to `url` (CloudUrl): versionNo, appId and token, then `fields`, assembled by
// AssembleRequest (so before the first authentication a query says "&token=" and a form has no token).
TRequestParts CloudRequest(THttpVerb verb, std::string url, std::string_view versionNo,
                           std::string_view appId, std::string_view token, const TFields& fields,
                           TFieldList& form);

// The token request's form in `form` (cleared first): appKey, timestamp and the signature
// MD5(appKey + timestamp + appSecret) as 32 lower-case hexadecimal digits.
void SetAuthFields(TFieldList& form, std::string_view appKey, std::string_view appSecret, TDateTime now);

// The device-authentication question to the authentication server; the root brings its own slash.
std::string DeviceAuthUrl(std::string_view authRoot, std::string_view deviceKey);

}  // namespace vantor
