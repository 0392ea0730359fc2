#pragma once
// Base64 and MD5 on Qt's primitives.
#include <string>
#include <string_view>

namespace vantor {

// Standard Base64 with CR LF after every 76 characters, the last full line included.
std::string Base64Wrapped(std::string_view bytes);
// Standard Base64 on one line.
std::string Base64Flat(std::string_view bytes);
// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

}  // namespace vantor
