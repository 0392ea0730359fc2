// terminal-simulator: one or more simulated face-recognition terminals on consecutive loopback (or local)
// addresses, each with its HTTP interface on port 8090 and its FTP service on port 8010.
#include <iostream>
#include <mutex>

#include <CLI/CLI.hpp>
#include <QGuiApplication>

#include "Version.h"
#include "core/StopSignals.h"
#include "core/Text.h"
#include "core/TimeConv.h"
#include "simulator/Simulator.h"

namespace {

// Every line the program prints starts with the local time to the millisecond, so that a rig's output
// lines up with the logs of the console and the listener it talks to. One lock: lines from the pool's
// threads never interleave, and their times never run backwards.
class TPrinter {
public:
    void Line(std::ostream& to, const std::string& line) {
        // The clock is read inside the lock: read before it, a thread that had to wait would print
        // an older time below a newer one.
        std::lock_guard lk(mu_);
        // Flushed line by line, so that a reader on a pipe sees each one as it is printed.
        to << vantor::FormatDateTimeMs(vantor::NowLocal()) << ' ' << line << '\n' << std::flush;
    }

private:
    std::mutex mu_;
};

// The program's one printer; Qt's own warnings (a missing font, a runtime folder) go through it too.
TPrinter& Print() {
    // Built on first use and destroyed after main's locals, so the log callback and the Qt handler
    // can still print while those are torn down.
    static TPrinter printer;
    return printer;
}

}  // namespace

int main(int argc, char** argv) {
    // The options below write straight into these fields, and capture_default_str shows what a
    // field holds when its option is added, so defaults must be in place before that.
    vantor::sim::TSimOptions o;
    bool quiet = false;
    CLI::App app{
        "Simulated face-recognition terminals: the HTTP interface (port 8090) and FTP service (port 8010)\n"
        "of a terminal, with real state, callbacks and an optional record-push server.\n"
        "Scripts trigger events with POST http://ADDRESS:8090/sim/recognize?personId=ID (or stranger=1,\n"
        "card=1), POST /sim/heartbeat, POST /sim/save and GET /sim/stats, and change a terminal's faults\n"
        "with POST /sim/faults?http500=0.2&latency=100 (what is not named is off; GET shows them).",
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
    // Not bound to o directly: this value feeds the help text, and reaches o only if the option
    // was really given.
    double heartbeatEvery = vantor::sim::kDefaultHeartbeatSeconds;
    auto* heartbeatOption =
        app.add_option("--heartbeat-every", heartbeatEvery,
                       "seconds between heartbeats (0: on demand); without it, what --state kept")
            ->check(CLI::Range(0.0, 86400.0))
            ->capture_default_str();
    app.add_option("--push-port", o.pushPort, "also serve the TCP record-push link on ADDRESS:PORT");
    app.add_option(
        "--state", o.stateFile,
        "JSON file of each terminal's persons, faces, records, password, settings, identify modes,\n"
        "callback addresses and heartbeat interval: loaded at start, saved at exit");
    app.add_flag("--seed", o.seed, "give a terminal that starts empty a few sample records");
    app.add_option("--threads", o.threads, "threads serving every terminal")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    app.add_option("--http-port", o.httpPort, "HTTP port of every terminal")->capture_default_str();
    app.add_option("--ftp-port", o.ftpPort, "FTP port of every terminal")->capture_default_str();
    // This text only shows the default range in the help and receives what is typed. The validator
    // sets the two port fields, so without the option they keep their defaults.
    std::string passivePorts = std::to_string(o.passivePortFirst) + "-" + std::to_string(o.passivePortLast);
    // Parses as well as checks: a valid range goes into o from here. To CLI11 an empty string
    // means valid, and any other text is the error it reports.
    const CLI::Validator portRange(
        [&o](std::string& text) {
            // Without a dash, find gives npos, the first part is the whole text and last equals
            // first: "50000" is a range of one port, while "50000-50100" gives 50000 and 50100.
            const size_t dash = text.find('-');
            const auto first = vantor::ParseDecimal<unsigned short>(text.substr(0, dash), false);
            const auto last = dash == std::string::npos
                                  ? first
                                  : vantor::ParseDecimal<unsigned short>(text.substr(dash + 1), false);
            // One lower limit is enough, because last may not be below first: 3000-2999 is refused
            // and 3000-3000 passes. A refusal leaves both fields of o as they were.
            if (!first || !last || *first < 1024 || *last < *first)
                return std::string("expected FIRST-LAST, from 1024 to 65535");
            o.passivePortFirst = *first;
            o.passivePortLast = *last;
            return std::string();
        },
        "FIRST-LAST");
    app.add_option("--passive-ports", passivePorts,
                   "ports of passive FTP data connections (PASV, EPSV), on each terminal's own address")
        ->check(portRange)
        ->capture_default_str();
    app.add_option("--face-capacity", o.limits.maxFaces,
                   "faces a terminal holds; beyond, it refuses new ones (\"人脸库已满\")")
        ->capture_default_str();
    // Has a variable of its own because it becomes a fault rule after parsing.
    unsigned latencyMs = 0;
    auto* latencyOption =
        app.add_option("--latency", latencyMs,
                       "milliseconds before each reply to a command, face commands three times as long; the\n"
                       "same as --fault latency=MS")
            ->check(CLI::Range(0u, vantor::sim::kMaxLatencyMs));
    std::vector<std::string> faultLists;
    // A trial parse: the rule is thrown away and only the reason is kept, so a bad list ends in a
    // usage error before any terminal starts.
    const CLI::Validator faultList(
        [](std::string& list) {
            vantor::sim::TFaultRule rule;
            std::string why;
            return vantor::sim::ParseFaultRule(list, rule, why) ? std::string() : why;
        },
        "NAME=VALUE,...");
    // Repeated options add to the vector in command line order, and the validator sees each list
    // by itself.
    app.add_option("--fault", faultLists,
                   "faults of every terminal, or with terminal=ADDRESS of that one, applied in order:\n"
                   "latency=MS (face commands 3x), shares from 0 to 1 of the replies to commands that are\n"
                   "http500, cut (closed halfway, the command carried out), notjson, refuse[:MSG] (success\n"
                   "false with MSG, default 设备忙); of FTP transfers that stall (ftp-stall: the data\n"
                   "connection opens and sends nothing); of record frames that drop the push links instead\n"
                   "(drop-push). Example: --fault latency=200,http500=0.2,refuse=0.1:设备忙")
        ->check(faultList);
    app.add_option("--fault-seed", o.faultSeed,
                   "seed of the draws of the fault shares; terminal N draws from SEED+N, so a run repeats")
        ->capture_default_str();
    app.add_flag("-q,--quiet", quiet, "print no line per request and event");
    app.set_version_flag("--version", std::string("terminal-simulator ") + VANTOR_VERSION,
                         "print the version and exit");
    // The macro returns from main on a parse error and also for --help and --version, so nothing
    // below runs in those cases.
    CLI11_PARSE(app, argc, argv);
    // The test is whether the option was given, not its value: naming the default explicitly still
    // counts as a choice.
    if (heartbeatOption->count()) o.heartbeatEverySeconds = heartbeatEvery;
    // Goes in ahead of the --fault lists: --latency 200 --fault latency=50 gives the rules
    // latency=200, then latency=50. A given --latency 0 makes a rule too.
    if (latencyOption->count()) o.faults.push_back({{}, {{"latency", std::to_string(latencyMs)}}});
    for (const std::string& list : faultLists) {
        std::string why;
        // emplace_back adds a blank rule, which the parse fills in place.
        vantor::sim::ParseFaultRule(list, o.faults.emplace_back(), why);  // checked as the option was read
    }

    // Qt takes a plain function pointer here, so the lambda captures nothing and reaches the
    // printer through Print(). It is installed before the application object, so that warnings
    // from its startup are caught as well.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        Print().Line(std::cerr, message.toStdString());
    });
    // Pictures carry text, which needs fonts, which need a GUI application; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt gets an argument list with the program's name alone, as CLI11 has dealt with the real
    // one. QGuiApplication keeps referring to both variables, so they are declared before it and
    // outlive it.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication qtApp(qtArgc, qtArgv);

    TPrinter& print = Print();
    // With --quiet no log callback is set; the start and stop lines, errors and Qt's messages are
    // still printed.
    if (!quiet) o.log = [&print](const std::string& line) { print.Line(std::cout, line); };

    // Ctrl+C and SIGTERM are taken by the wait below, never by a thread of the pool.
    vantor::BlockStopSignals();

    // A thread inherits the signal mask of the one that starts it, so the simulator is made and
    // started only after the signals are blocked.
    vantor::sim::TSimulator sim(o);
    std::string error;
    // A failed start gives its reason on standard error and exit code 1. The line with the
    // terminal count appears only after success, so a script can wait for it.
    if (!sim.Start(error)) {
        print.Line(std::cerr, "terminal-simulator: " + error);
        return 1;
    }
    // The count and push port are asked of the simulator, the rest is repeated from the options; a
    // push port of 0 leaves its part out.
    print.Line(std::cout,
               "terminal-simulator: " + std::to_string(sim.Count()) + " terminal(s) from " + o.address +
                   ", HTTP port " + std::to_string(o.httpPort) + ", FTP port " + std::to_string(o.ftpPort) +
                   (sim.PushPort() ? ", record push on port " + std::to_string(sim.PushPort()) : "") +
                   "; Ctrl+C stops");
    // Stopping goes on from here in ordinary code, not in a signal handler, so it may lock,
    // allocate and write files.
    vantor::WaitForSignal(-1);
    sim.Stop();
    // Read after Stop, so that whatever is counted during the stop is in the totals.
    const auto s = sim.Stats();
    print.Line(std::cout, "terminal-simulator: stopped; " + std::to_string(s.requests) + " requests, " +
                              std::to_string(s.delivered) + " callbacks delivered, " +
                              std::to_string(s.kept) + " kept" +
                              (o.stateFile.empty() ? "" : ", state saved to " + o.stateFile));
    return 0;
}
