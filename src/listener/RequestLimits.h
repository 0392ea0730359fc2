#pragma once
// How much of one request an HTTP server of ours reads before it refuses it.
#include <cstddef>

namespace vantor {

struct TRequestLimits {
    std::size_t maxHeaderBytes = 16 * 1024;      // request line and header fields; more: 431
    std::size_t maxBodyBytes = 4 * 1024 * 1024;  // room for a photo in Base64; more: 413
    std::size_t maxParams = 1000;                // query and form pairs together; more: 413
};

}  // namespace vantor
