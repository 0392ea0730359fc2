#pragma once
// Base64 and MD5 on Qt's primitives.
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// Standard Base64 with CR LF after every 76 characters, the last full line included.
std::string Base64Wrapped(std::string_view bytes);
// Standard Base64 on one line.
std::string Base64Flat(std::string_view bytes);
// The bytes of standard Base64 text (padding optional); nothing when it holds any other character, line
// breaks included.
std::optional<std::string> FromBase64(std::string_view text);
// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

}  // namespace vantor
