#pragma once
// Everything the cloud test page takes as given: where its two servers live, and (from core) the sample
// identifiers its buttons send and the sample defaults of its application boxes.
#include <string>
#include <string_view>

#include "client/Vantor.h"
#include "core/SampleValues.h"

namespace vantor::cloudpage {

using namespace vantor::samples;  // the identifiers and defaults the page's buttons send

// The roots a page instance talks to; tests point them at their fakes. Both end with "/".
struct TCloudPageSettings {
    std::string cloudRoot{
        kCloudUrlRoot};  // the client's own default, so that page and client never drift apart
    std::string deviceAuthRoot{kDeviceAuthRootDefault};
};

}  // namespace vantor::cloudpage
