#pragma once
// The record-push link between a terminal and the console: one JSON frame per line, each with its action.
#include <cstddef>

namespace vantor {

inline constexpr std::size_t kMaxPushLineLength =
    16384;                                 // a longer line, its end not counted, breaks the link
inline constexpr int kHelloAction = 101;   // the console's greeting
inline constexpr int kRecordAction = 201;  // a recognition record

}  // namespace vantor
