// What a large reply costs in memory: a terminal answers with a JSON array of numbers (60 MiB by default)
// and the peak resident memory the client grows by while it takes the reply in is set against the body's
// size. The baseline, in the same run, is a bare libcurl download into one std::string plus one plain
// parse of it. Two commands are measured: findRecords, whose rltMsg is the whole reply as compact text,
// and personUpdate, whose rltMsg is only the reply's msg; both with an activity observer that keeps the
// event, as the window does.
//
// The fake terminal runs in a process of its own, and each measured part in a forked child of a process
// that holds nothing large, so every peak is that part's alone. The figure is (peak RSS - RSS before) /
// body size. The array's parsed document by itself costs 16 bytes per number plus the growth of its vector,
// and the library's own teardown of it (in the baseline) holds its elements twice for a moment.
//
//   bench_lan_large_reply [body MiB = 60] [digits per number = 1]
#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FakeServer.h"
#include "client/Vantor.h"

namespace {

const std::string kTerminal = "127.0.0.213";

// "[d,d,…]" of about `bytes` bytes, each number `digits` long, written into `out` when it is given; returns
// its size either way (the measuring process learns the size without holding the text).
size_t NumberArray(size_t bytes, int digits, std::string* out) {
    long long modulus = 1, first = 0;
    for (int i = 0; i < digits; ++i) modulus *= 10;
    if (digits > 1) first = modulus / 10;
    if (out) out->reserve(bytes);
    size_t size = 1;
    if (out) *out += '[';
    for (long long i = 0; size + static_cast<size_t>(digits) + 2 <= bytes; ++i) {
        const std::string number = std::to_string(first + i % (modulus - first));
        size += number.size() + (i ? 1 : 0);
        if (out) (*out += i ? "," : "") += number;
    }
    if (out) *out += ']';
    return size + 1;
}

// A value of /proc/self/status in bytes ("VmRSS", "VmHWM").
long long StatusBytes(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kb = 0;
    while (status >> key) {
        if (key == std::string(name) + ":") {
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// Starts the peak over from what is resident now.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

size_t Append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

enum class TPart { Bare, FindRecords, PersonUpdate };

// Runs `part` and checks that it read the reply; false when it did not.
bool Run(TPart part, size_t bodySize) {
    if (part == TPart::Bare) {
        std::string body;
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, ("http://" + kTerminal + ":8090/findRecords").c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        const bool ok = curl_easy_perform(h) == CURLE_OK;
        curl_easy_cleanup(h);
        const vantor::Json doc = vantor::Json::parse(body, nullptr, false);
        return ok && body.size() == bodySize && doc.is_array() && !doc.empty();
    }
    TVantor v;
    v.Offline_initialize(kTerminal, "12345678");
    vantor::TActivity kept;
    v.OnActivity = [&kept](const vantor::TActivity& event) { kept = event; };
    std::string reData;
    if (part == TPart::FindRecords)
        v.Offline_findRecords("-1", 100, 0, "0", "0", reData);
    else
        v.Offline_personUpdate("10001", "name", "110");
    const bool compact = part == TPart::FindRecords;
    // An array is no accepted reply, but it was read: the command was refused, rltMsg written.
    return v.lastExchangeEnd == vantor::TExchangeEnd::Refused && v.Response.size() == bodySize &&
           (compact ? v.rltMsg.size() + 16 > bodySize : v.rltMsg.empty()) && !kept.reply.isEmpty();
}

// Peak RSS growth of `part` in a forked child, in bytes; -1 when the part failed.
long long PeakGrowth(TPart part, size_t bodySize) {
    int result[2];
    if (pipe(result) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        ResetPeak();
        const long long before = StatusBytes("VmRSS");
        const bool ok = Run(part, bodySize);
        const long long growth = ok ? StatusBytes("VmHWM") - before : -1;
        if (write(result[1], &growth, sizeof growth) != sizeof growth) _exit(1);
        _exit(0);
    }
    close(result[1]);
    long long growth = -1;
    if (read(result[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return growth;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60;
    const int digits = argc > 2 ? std::atoi(argv[2]) : 1;
    const size_t bodySize = NumberArray(mib << 20, digits, nullptr);

    // The fake terminal, in its own process: it holds the body (twice, as it writes it).
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) return 1;
    const pid_t server = fork();
    if (server == 0) {
        close(ready[0]);
        close(stop[1]);
        testsupport::FakeServer terminal(kTerminal, 8090);
        std::string body;
        NumberArray(mib << 20, digits, &body);
        terminal.setDefault(testsupport::JsonReply(body));
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        char ignored;
        while (read(stop[0], &ignored, 1) > 0) {
        }
        _exit(0);  // the sessions end with the process
    }
    close(ready[1]);
    close(stop[0]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) {
        std::fprintf(stderr, "the fake terminal did not start\n");
        return 1;
    }

    const double mb = 1024.0 * 1024.0;
    std::printf("reply: a JSON array of %d-digit numbers, %zu bytes (%.1f MiB)\n", digits, bodySize,
                bodySize / mb);
    struct {
        TPart part;
        const char* name;
    } const parts[] = {{TPart::Bare, "bare libcurl download + one parse"},
                       {TPart::FindRecords, "findRecords (rltMsg: the reply)"},
                       {TPart::PersonUpdate, "personUpdate (rltMsg: its msg)"}};
    long long growth[3] = {};
    bool failed = false;
    for (int i = 0; i < 3; ++i) {
        growth[i] = PeakGrowth(parts[i].part, bodySize);
        if (growth[i] < 0) {
            std::printf("  %-36s FAILED\n", parts[i].name);
            failed = true;
            continue;
        }
        std::printf("  %-36s peak growth %7.1f MiB = %5.2f x body\n", parts[i].name, growth[i] / mb,
                    static_cast<double>(growth[i]) / static_cast<double>(bodySize));
    }
    close(stop[1]);
    int status = 0;
    waitpid(server, &status, 0);
    if (failed) return 1;
    const double factor = static_cast<double>(growth[1]) / static_cast<double>(bodySize);
    std::printf(
        "RATIO findRecords / bare = %.3f, personUpdate / bare = %.3f; findRecords factor %.2f x body\n",
        static_cast<double>(growth[1]) / static_cast<double>(growth[0]),
        static_cast<double>(growth[2]) / static_cast<double>(growth[0]), factor);
    return 0;
}
