// Sending a 6 MB picture as wrapped Base64 with Offline_setActScreenImg, against a bare libcurl POST of
// the same body bytes to the same fake terminal, in the same run. Prints the ratio of the medians
// (goal: <= 1.3), and the command's time per MB at three sizes to show that it grows linearly.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "UploadBench.h"
#include "core/Codec.h"

namespace {

using namespace uploadbench;
const std::string kTerminal = "127.0.0.12";

struct Figures {
    double bare, ours, bodyMb;
};

// Alternates the two senders so that both see the same machine load; medians of `rounds`.
Figures Measure(TVantor& client, testsupport::FakeServer& terminal, BarePost& bare, size_t pictureMb,
                int rounds) {
    const std::string base64 = vantor::Base64Wrapped(RandomPicture(pictureMb << 20));
    // The exact bytes the command sends, as the terminal received them, are the baseline's body.
    if (!client.Offline_setActScreenImg(base64)) {
        std::fprintf(stderr, "command failed: %s\n", client.rltMsg.c_str());
        std::exit(1);
    }
    const std::string body = terminal.last().body;
    if (!bare.Send(body) || terminal.last().body != body) {
        std::fprintf(stderr, "baseline did not deliver the same body\n");
        std::exit(1);
    }
    std::vector<double> ours, baseline;
    for (int i = 0; i < rounds; ++i) {
        terminal.clear();
        baseline.push_back(Millis([&] { bare.Send(body); }));
        terminal.clear();
        ours.push_back(Millis([&] { client.Offline_setActScreenImg(base64); }));
    }
    terminal.clear();
    return {Median(baseline), Median(ours), body.size() / 1048576.0};
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Stage stage(kTerminal, "device/setActScreenImg", "{\"success\":true,\"msg\":\"ok\"}");
    TVantor& client = stage.client;

    const Figures six = Measure(client, stage.terminal, stage.bare, 6, 21);
    std::printf("6 MB picture as wrapped Base64, form body %.2f MB, medians of 21\n", six.bodyMb);
    std::printf("bare libcurl POST of the same body:  %8.2f ms\n", six.bare);
    std::printf("Offline_setActScreenImg:             %8.2f ms\n", six.ours);
    std::printf("RATIO command / bare POST = %.3f (goal <= 1.3)\n", six.ours / six.bare);

    // Linear growth: the command's time per MB stays flat, and so does its ratio to the bare POST.
    for (const size_t mb : {3u, 12u}) {
        const Figures f = Measure(client, stage.terminal, stage.bare, mb, 9);
        std::printf("picture %2zu MB: bare %8.2f ms, command %8.2f ms (%.2f ms per MB of body), ratio %.3f\n",
                    mb, f.bare, f.ours, f.ours / f.bodyMb, f.ours / f.bare);
    }
    std::printf("picture  6 MB: command %.2f ms per MB of body\n", six.ours / six.bodyMb);
    curl_global_cleanup();
    return 0;
}
