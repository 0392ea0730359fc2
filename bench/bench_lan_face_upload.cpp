// One face photo of 1 MB sent with SendFacePicture (faceCreate), against a bare libcurl POST of the same
// form body, made before the clock starts, to the same fake terminal in the same run. Prints the ratio of
// the medians (goal: <= 1.2), and beside it the old way (Base64 text, then Offline_faceCreate) for scale.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "UploadBench.h"
#include "core/Codec.h"

namespace {

using namespace uploadbench;
const std::string kTerminal = "127.0.0.17";
const std::string kPersonId = "10001", kFaceId = "10001";

void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "%s %s\n", what, detail.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Stage stage(kTerminal, "face/create", "{\"success\":true,\"msg\":\"ok\",\"data\":\"1\"}");
    auto& [terminal, client, bare] = stage;
    const vantor::TLanCommand& faceCreate = vantor::LanCommand("faceCreate");

    const std::string picture = RandomPicture(1 << 20);
    std::string reData;
    // The exact bytes the command sends, as the terminal received them, are the baseline's body.
    if (!client.SendFacePicture(faceCreate, kPersonId, kFaceId, picture, reData))
        Fail("command failed:", client.rltMsg);
    const std::string body = terminal.last().body;
    if (!bare.Send(body) || terminal.last().body != body) Fail("baseline did not deliver the same body");

    // Alternated, so that all three see the same machine load.
    std::vector<double> baseline, ours, old, made;
    std::string kept;
    const vantor::TFormField fields[] = {{"pass", "123456"},
                                         {"personId", kPersonId},
                                         {"faceId", kFaceId},
                                         {"imgBase64", picture, true},
                                         {"isEasyWay", "-1"}};
    for (int i = 0; i < rounds; ++i) {
        terminal.clear();
        baseline.push_back(Millis([&] { bare.Send(body); }));
        terminal.clear();
        ours.push_back(
            Millis([&] { client.SendFacePicture(faceCreate, kPersonId, kFaceId, picture, reData); }));
        made.push_back(Millis([&] { vantor::FormBody(fields, kept); }));
        terminal.clear();
        old.push_back(Millis([&] {
            std::string guid;
            client.Offline_faceCreate(kPersonId, kFaceId, vantor::Base64Flat(picture), guid, reData, true);
        }));
    }
    terminal.clear();

    std::printf("1 MB face photo, form body %.2f MB, medians of %d\n", body.size() / 1048576.0, rounds);
    std::printf("bare libcurl POST of the same body:        %8.3f ms\n", Median(baseline));
    std::printf("SendFacePicture (faceCreate):              %8.3f ms\n", Median(ours));
    std::printf("the body alone, into a kept buffer:        %8.3f ms\n", Median(made));
    std::printf("Base64Flat + Offline_faceCreate (old way): %8.3f ms\n", Median(old));
    std::printf("old way / bare POST = %.3f\n", Median(old) / Median(baseline));
    std::printf("RATIO SendFacePicture / bare POST = %.3f (goal <= 1.2)\n", Median(ours) / Median(baseline));
    curl_global_cleanup();
    return 0;
}
