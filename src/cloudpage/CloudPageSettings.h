#pragma once
// Everything the cloud test page takes as given: where its two servers live, and (from core) the sample
// identifiers its buttons send and the sample defaults of its application boxes.
#include <string>
#include <string_view>

#include "core/SampleValues.h"

namespace vantor::cloudpage {

using namespace vantor::samples;  // the identifiers and defaults the page's buttons send

// The client's own default cloud root, so that page and client never drift apart.
std::string DefaultCloudRoot();

// The roots a page instance talks to; tests point them at their fakes. Both end with "/".
struct TCloudPageSettings {
    std::string cloudRoot = DefaultCloudRoot();
    std::string deviceAuthRoot{kDeviceAuthRootDefault};
};

}  // namespace vantor::cloudpage
