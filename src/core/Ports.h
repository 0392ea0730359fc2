#pragma once
// The ports the terminals and the console speak on.

namespace vantor {

inline constexpr unsigned short kTerminalHttpPort = 8090;  // a terminal's HTTP interface
inline constexpr unsigned short kTerminalFtpPort = 8010;   // its FTP service: record and face pictures
inline constexpr unsigned short kCallbackPort = 9901;      // the console's callback listener

}  // namespace vantor
