// Prints the version it was built against, a LAN address as the client forms it and an MD5 from the core
// helpers: enough to show that headers, both libraries and Qt link and run.
#include <iostream>

#include "client/Vantor.h"
#include "core/Codec.h"

int main() {
    TVantor client;
    client.Offline_initialize("127.0.0.1", "12345678");
    std::cout << VANTOR_FOUND_VERSION << ' ' << client.OfflineUrl << ' ' << vantor::Md5Hex("abc") << '\n';
    return 0;
}
