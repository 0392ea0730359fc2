// Parsing outside JSON with the depth bound (ParseJson, and ParseRepairedJson as the client reads a reply)
// against the library's plain parse of the same text, in the same run. Two texts: a wide array of empty
// objects, and a record listing shaped as the terminal sends one. The figure is the median, over rounds
// run back to back in rotating order, of each round's time against the plain parse beside it
// (goal <= 1.5 for both texts and both readers).
//
//   bench_json_parse [wide array bytes = 1048576] [records = 40000] [rounds = 11]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/JsonText.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::Json;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "[{},{},…]" of about `bytes` bytes.
std::string WideArray(size_t bytes) {
    std::string text = "[{}";
    while (text.size() + 4 <= bytes) text += ",{}";
    return text + "]";
}

// A findRecords reply with `count` records, written as the simulated terminal writes it.
std::string RecordListing(int count) {
    Json records = Json::array();
    for (int i = 1; i <= count; ++i)
        records.push_back({{"id", std::to_string(i)},
                           {"personId", std::to_string(10000 + i % 500)},
                           {"time", std::to_string(1700000000000LL + i * 37000LL)},
                           {"path", "ftp://127.0.0.1:8010/record/20231114/" + std::to_string(i) + ".jpg"},
                           {"state", i % 3},
                           {"type", "face"}});
    Json data = Json::object();
    data["pageInfo"] = {{"index", 0}, {"length", count}, {"total", count}, {"size", count}};
    data["records"] = std::move(records);
    const Json reply = {{"success", true}, {"result", 1}, {"msg", ""}, {"data", std::move(data)}};
    return reply.dump();
}

enum TReader { Plain, Bounded, Repaired, kReaders };

double Seconds(TReader reader, const std::string& text, const Json& expected) {
    Json doc;
    std::string error;
    const auto start = Clock::now();
    bool ok = true;
    switch (reader) {
        case Plain:
            doc = Json::parse(text);
            break;
        case Bounded:
            ok = vantor::ParseJson(text, doc, error);
            break;
        case Repaired:
            ok = vantor::ParseRepairedJson(text, doc, error);
            break;
        case kReaders:
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || (!expected.is_null() && doc != expected)) {
        std::fprintf(stderr, "reader %d read the text wrongly: %s\n", int(reader), error.c_str());
        std::exit(1);
    }
    return seconds;
}

// Median ratios of each reader against the plain parse.
std::vector<double> Measure(const char* name, const std::string& text, int rounds) {
    const Json expected = Json::parse(text);
    Seconds(Plain, text, expected);  // warm-up
    std::vector<double> times[kReaders], ratios[kReaders];
    for (int r = 0; r < rounds; ++r) {
        double t[kReaders];
        for (int k = 0; k < kReaders; ++k) {
            const auto reader = static_cast<TReader>((k + r) % kReaders);
            t[reader] = Seconds(reader, text, expected);
        }
        for (int k = 0; k < kReaders; ++k) {
            times[k].push_back(t[k]);
            ratios[k].push_back(t[k] / t[Plain]);
        }
    }
    const char* readers[kReaders] = {"plain parse", "ParseJson", "ParseRepairedJson"};
    std::printf("%s (%zu bytes), %d rounds:\n", name, text.size(), rounds);
    std::vector<double> result;
    for (int k = 0; k < kReaders; ++k) {
        std::printf("  %-18s median %8.2f ms, median ratio %.3f\n", readers[k], Median(times[k]) * 1e3,
                    Median(ratios[k]));
        result.push_back(Median(ratios[k]));
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t wideBytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : size_t(1) << 20;
    const int records = argc > 2 ? std::atoi(argv[2]) : 40000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 11;

    const auto wide = Measure("wide array of empty objects", WideArray(wideBytes), rounds);
    const auto listing = Measure("record listing", RecordListing(records), rounds);
    const double worst = std::max({wide[Bounded], wide[Repaired], listing[Bounded], listing[Repaired]});
    std::printf(
        "RATIO wide array: ParseJson %.3f, ParseRepairedJson %.3f; listing: ParseJson %.3f, "
        "ParseRepairedJson %.3f; worst %.3f (goal <= 1.5)\n",
        wide[Bounded], wide[Repaired], listing[Bounded], listing[Repaired], worst);
    return worst <= 1.5 ? 0 : 2;
}
