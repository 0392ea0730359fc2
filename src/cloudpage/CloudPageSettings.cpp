#include "cloudpage/CloudPageSettings.h"

#include "client/Vantor.h"

namespace vantor::cloudpage {

std::string DefaultCloudRoot() {
    // Read off a fresh client once, so the page follows whatever the client's constructor sets.
    static const std::string root = TVantor().UrlRoot;
    return root;
}

}  // namespace vantor::cloudpage
