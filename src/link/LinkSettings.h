#pragma once
// The TCP link's settings, apart from the link itself so that the window can hold them without the link's
// socket headers.
#include <string>

#include "core/Ports.h"
#include "core/SampleValues.h"
#include "core/Text.h"

namespace vantor {

// Settings of the link test; the defaults are the built-in values.
struct TLinkSettings {
    std::string Host = "127.0.0.1";  // IdTCPClient1
    unsigned short Port = 9921;
    std::string ExtraHost = "127.0.0.1";  // every client of "Create Clients", whatever IdTCPClient1 holds
    unsigned short ExtraPort = 9921;
    // The hello frame's application id (the cloud page's sample AppID) and device key (its sample D2).
    std::string AppId{samples::kEdit2Default};
    std::string DeviceKey{samples::kD2};
    // The test record: the cloud page's sample D1, a sample person and the test server's URL.
    std::string RecordDeviceKey{samples::kD1};
    std::string RecordPersonGuid = "0D8B6F2A4C1E4B7A9E3F5A7C2B8D6E10";
    std::string RecordUrl = "http://" + HostPort(samples::kTestServerHost, kCallbackPort) + "/attendance";
};

}  // namespace vantor
