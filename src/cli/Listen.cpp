// vantorctl listen: the console's callback listener without its window. Each callback that the console
// would print becomes one JSON line: {"time","peer","path","parameters"}; the terminal gets the console's
// reply.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "cli/Call.h"
#include "cli/Cli.h"
#include "core/ActivityText.h"
#include "core/JsonText.h"
#include "listener/CallbackListener.h"

namespace vantor::cli {

int RunListen(const std::string& bindAddress, unsigned short port) {
    BlockStopSignals();  // before the listener starts its threads, so that only this one takes them

    std::mutex out;
    // Each entry is printed at once on the listener's thread, as a JSON line that stands for the console's.
    TCallbackListener listener(TPrintSink::Direct([&out](const TCallbackEntry& entry) {
        Json params = Json::object();
        for (const auto& [name, value] : entry.params.Items())
            if (!params.contains(name)) params[name] = value;  // of two with one name, the first counts
        Json line = Json::object();
        line["time"] = ActivityIsoTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           entry.received.time_since_epoch())
                                           .count())
                           .toStdString();
        line["peer"] = entry.peer;
        line["path"] = entry.path;
        line["parameters"] = std::move(params);
        const std::string text = CompactJson(line) + "\n";
        std::lock_guard lk(out);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }));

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
