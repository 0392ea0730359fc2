// vantorctl batch over 200 fake terminals that answer after 50 ms: --jobs 32 against --jobs 1 in the same
// run. The figure is the speed-up, the ratio of the two wall times (goal: at least 16, half the ideal 32).
//
//   bench_cli_batch [targets = 200] [delay ms = 50] [jobs = 32]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FakeServer.h"

using namespace testsupport;

namespace {
double RunBatch(const QString& csv, int jobs) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(VANTORCTL),
            {"batch", "--targets", csv, "--jobs", QString::number(jobs), "openDoor"});
    p.waitForFinished(-1);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "batch --jobs %d ended with %d: %s\n", jobs, p.exitCode(),
                     p.readAllStandardError().constData());
        std::exit(1);
    }
    return seconds;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    const int delay = argc > 2 ? std::atoi(argv[2]) : 50;
    const int jobs = argc > 3 ? std::atoi(argv[3]) : 32;

    // Port 8090 is fixed, so every terminal has an address of its own: 127.0.61.1, .2, ...
    std::vector<std::unique_ptr<FakeServer>> terminals;
    QTemporaryDir dir;
    const QString csv = dir.filePath("targets.csv");
    {
        FILE* f = std::fopen(csv.toLocal8Bit().constData(), "w");
        for (int i = 0; i < count; ++i) {
            const std::string ip =
                "127.0." + std::to_string(61 + i / 250) + "." + std::to_string(1 + i % 250);
            terminals.push_back(std::make_unique<FakeServer>(ip, 8090));
            ScriptedReply r = JsonReply(R"({"success":true,"msg":"ok"})");
            r.delayMs = delay;
            terminals.back()->setDefault(r);
            std::fprintf(f, "%s,12345678\n", ip.c_str());
        }
        std::fclose(f);
    }
    RunBatch(csv, jobs);  // warm-up: program and connections paths cached
    const double parallel = RunBatch(csv, jobs);
    const double serial = RunBatch(csv, 1);
    std::printf("batch over %d terminals answering after %d ms\n", count, delay);
    std::printf("  --jobs 1:  %.2f s\n  --jobs %d: %.2f s\n  speed-up: %.1fx (goal >= %d)\n", serial, jobs,
                parallel, serial / parallel, jobs / 2);
    return 0;
}
