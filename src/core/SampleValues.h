#pragma once
// The sample values the hidden page and the TCP link share: identifiers their buttons send, the application
// box defaults and the test servers' host. Change them here and nowhere else.
#include <string_view>

namespace vantor::samples {

// ---- sample device keys (16 upper-case hexadecimal digits) ----
inline constexpr std::string_view kD1 = "84E0F42A7C1D9B35";  // device rows, settings change
inline constexpr std::string_view kD2 = "84E0F42A7C1D9B36";  // query, its people, person grant, device auth
inline constexpr std::string_view kD3 = "8CEEC0B5A636B7A3";  // registration, settings query
inline constexpr std::string_view kD4 = "AAA8416AC71805DB";  // person revoke

// ---- sample person ids (32 upper-case hexadecimal digits) ----
inline constexpr std::string_view kP1 = "9D1DB5AD1BFD5FED2BD50B67819C3417";  // queries, registration
inline constexpr std::string_view kP2 = "836554C5DE6D1CD8CBFC19AA59C34023";  // person grant
inline constexpr std::string_view kP3 = "E3F93EA6E9591F2EF74FB5FCF62C029F";  // person revoke
inline constexpr std::string_view kP4 = "095F3166F71F635921EF7F9B8170966B";  // photo state
inline constexpr std::string_view kP5 = "BADEFE099D18A4986C004EFBD7E065AC";  // person delete
inline constexpr std::string_view kP6 = "45D8DB24CD368C5D1DF444D2B614A6E1";  // photo registration

// ---- sample photo ids (32 upper-case hexadecimal digits) ----
inline constexpr std::string_view kF1 = "DFDA93027B88C06756CB4567F27077E9";  // photo state
inline constexpr std::string_view kF2 = "C82BEDAC4C7FCAEFE0E831690093E642";  // photo delete

// ---- the sample device of "设备创建" and the sample person of "人员录入" ----
inline constexpr std::string_view kDeviceName = "测试人脸机";
inline constexpr std::string_view kDeviceTag = "kmen001";
inline constexpr std::string_view kPersonName = "Orsolin";
inline constexpr std::string_view kPersonIdNo = "110101199001011234";  // 18 digits
inline constexpr std::string_view kPersonPhone = "87654321";           // 8 digits

// ---- defaults of the application boxes Edit1..Edit4 ----
inline constexpr std::string_view kEdit1Default = "v1";
inline constexpr std::string_view kEdit2Default = "E1AF301359AD33D5406FF46BA79BBBB6";  // AppID
inline constexpr std::string_view kEdit3Default = "B45D8FF90AFB186A83E0CF6DBEEE53A1";  // AppKey
inline constexpr std::string_view kEdit4Default = "D752E038A456D629EAE61C1C35A5E1EC";  // AppSecret

// ---- servers ----
// The host of the device-authentication server is also the host of the link's test-record server.
inline constexpr std::string_view kTestServerHost = "192.0.2.10";
inline constexpr std::string_view kDeviceAuthRootDefault = "http://192.0.2.10:9901/";

}  // namespace vantor::samples
