// terminal-simulator: one or more simulated face-recognition terminals on consecutive loopback (or local)
// addresses, each with its HTTP interface on port 8090 and its FTP service on port 8010.
#include <iostream>
#include <mutex>

#include <CLI/CLI.hpp>
#include <QGuiApplication>

#include "Version.h"
#include "core/StopSignals.h"
#include "simulator/Simulator.h"

int main(int argc, char** argv) {
    vantor::sim::TSimOptions o;
    bool quiet = false;
    CLI::App app{
        "Simulated face-recognition terminals: the HTTP interface (port 8090) and FTP service (port 8010)\n"
        "of a terminal, with real state, callbacks and an optional record-push server.\n"
        "Scripts trigger events with POST http://ADDRESS:8090/sim/recognize?personId=ID (or stranger=1,\n"
        "card=1), POST /sim/heartbeat, POST /sim/save and GET /sim/stats.",
        "terminal-simulator"};
    app.add_option("--address", o.address, "address of the first terminal")->capture_default_str();
    app.add_option("--count", o.count, "number of terminals, on consecutive addresses")
        ->check(CLI::Range(1, 5000))
        ->capture_default_str();
    app.add_option("--password", o.password, "the terminals' password")->capture_default_str();
    app.add_option("--recognize-every", o.recognizeEverySeconds,
                   "seconds between simulated recognitions (0: on demand)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--heartbeat-every", o.heartbeatEverySeconds, "seconds between heartbeats (0: on demand)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--push-port", o.pushPort, "also serve the TCP record-push link on ADDRESS:PORT");
    app.add_option("--state", o.stateFile,
                   "JSON file of persons, faces and records: loaded at start, saved at exit");
    app.add_flag("--seed", o.seed, "give a terminal that starts empty a few sample records");
    app.add_option("--threads", o.threads, "threads serving every terminal")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    app.add_option("--http-port", o.httpPort, "HTTP port of every terminal")->capture_default_str();
    app.add_option("--ftp-port", o.ftpPort, "FTP port of every terminal")->capture_default_str();
    app.add_flag("-q,--quiet", quiet, "print no line per request and event");
    app.set_version_flag("--version", std::string("terminal-simulator ") + VANTOR_VERSION,
                         "print the version and exit");
    CLI11_PARSE(app, argc, argv);

    // Pictures carry text, which needs fonts, which need a GUI application; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication qtApp(qtArgc, qtArgv);

    std::mutex outMu;
    if (!quiet)
        o.log = [&outMu](const std::string& line) {
            std::lock_guard lk(outMu);
            std::cout << line << '\n' << std::flush;
        };

    // Ctrl+C and SIGTERM are taken by the wait below, never by a thread of the pool.
    vantor::BlockStopSignals();

    vantor::sim::TSimulator sim(o);
    std::string error;
    if (!sim.Start(error)) {
        std::cerr << "terminal-simulator: " << error << '\n';
        return 1;
    }
    {
        std::lock_guard lk(outMu);
        std::cout << "terminal-simulator: " << sim.Count() << " terminal(s) from " << o.address
                  << ", HTTP port " << o.httpPort << ", FTP port " << o.ftpPort;
        if (sim.PushPort()) std::cout << ", record push on port " << sim.PushPort();
        std::cout << "; Ctrl+C stops\n" << std::flush;
    }
    vantor::WaitForSignal(-1);
    sim.Stop();
    const auto s = sim.Stats();
    std::cout << "terminal-simulator: stopped; " << s.requests << " requests, " << s.delivered
              << " callbacks delivered, " << s.kept << " kept"
              << (o.stateFile.empty() ? "" : ", state saved to " + o.stateFile) << '\n';
    return 0;
}
