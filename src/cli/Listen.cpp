// vantorctl listen: the console's callback listener without its window. Each callback that the console
// would print becomes one JSON line: {"time","peer","path","parameters"}; the terminal gets the console's
// reply.
#include <time.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "cli/Call.h"
#include "cli/Cli.h"
#include "core/JsonText.h"
#include "listener/CallbackListener.h"

namespace vantor::cli {

namespace {

// Local time with milliseconds and the zone's offset: 2024-05-01T14:20:56.324+08:00.
std::string IsoLocal(std::chrono::system_clock::time_point tp) {
    const std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::tm local{};
    localtime_r(&t, &local);
    char when[32], zone[8];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03ld%.3s:%.2s", when, ms, zone, zone + 3);
    return out;
}

}  // namespace

int RunListen(const std::string& bindAddress, unsigned short port) {
    BlockStopSignals();  // before the listener starts its threads, so that only this one takes them

    std::mutex out;
    TDirectPrintSink sink([](const std::string&) {});  // the JSON line below stands for the console's line
    TCallbackListener listener(sink);
    listener.OnCallback = [&out](const TCallbackNote& note) {
        Json params = Json::object();
        for (const auto& [name, value] : note.params.Items())
            if (!params.contains(name)) params[name] = value;  // of two with one name, the first counts
        Json line = Json::object();
        line["time"] = IsoLocal(note.received);
        line["peer"] = note.peer;
        line["path"] = note.path;
        line["parameters"] = std::move(params);
        const std::string text = CompactJson(line) + "\n";
        std::lock_guard lk(out);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };

    std::string error;
    if (!listener.Start(bindAddress, port, error)) {
        std::fprintf(stderr, "vantorctl: %s\n", error.c_str());
        return kExitTransport;
    }
    std::fprintf(stderr, "vantorctl: listening on %s port %u\n",
                 bindAddress.empty() ? "every address" : bindAddress.c_str(), listener.Port());
    std::fflush(stderr);

    const int sig = WaitForSignal(-1);
    listener.Stop();
    std::fprintf(stderr, "vantorctl: %s, listener stopped\n", sig == SIGTERM ? "SIGTERM" : "SIGINT");
    return kExitOk;
}

}  // namespace vantor::cli
