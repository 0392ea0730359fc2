#pragma once
// The cloud platform's operations, one row each: verb, path, the fields that follow versionNo, appId and
// token in wire order, and what a success hands out. TVantor's cloud operations and the hidden cloud page's
// request buttons build their requests from these rows; a new operation is a row here.
#include <string>
#include <string_view>
#include <vector>

#include "client/CloudAuth.h"

namespace vantor {

// What a cloud operation takes from `data` when `result` is 1.
enum class TCloudPayload {
    None,         // nothing read
    JsonText,     // an object or array, written as compact JSON text to the first out-parameter
    GuidAndJson,  // an object: its member `guid` to the first out-parameter, the object to the second
    Text,         // `data` read as text to the first out-parameter
};

struct TCloudEndpoint {
    std::string_view name;  // TVantor's method; a request of the cloud page alone is named after what it asks
    THttpVerb verb;
    // Below {versionNo}/{appId}/, as the cloud expects it. "{field}" stands for that field's value, encoded.
    std::string_view path;
    std::vector<std::string_view> params;  // the fields, in wire order
    TCloudPayload payload = TCloudPayload::None;
    bool closeAfter = false;  // TVantor closes the connection after every completed exchange
};

// Every cloud operation: devices, then persons and photos.
const std::vector<TCloudEndpoint>& CloudEndpoints();
// The row named `name`; a name that is no row is a programming error (it aborts).
const TCloudEndpoint& CloudEndpoint(std::string_view name);

// The row's fields in wire order, each with its value from `args` (by field name); a field that `args` has
// no value for is left out. A value for a field the row does not have is a programming error (it aborts).
TFields EndpointFields(const TCloudEndpoint& endpoint, TFields args);

// The row's path with each "{field}" replaced by that field's value in `fields`, percent-encoded. A field
// missing there is a programming error (it aborts).
std::string EndpointPath(const TCloudEndpoint& endpoint, const TFields& fields);

}  // namespace vantor
