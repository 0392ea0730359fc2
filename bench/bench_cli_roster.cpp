// A roster of N persons with photos (default 1,000) onto T simulated terminals (default 10, 127.0.72.1 and
// up) that answer each command after L ms (default 100; face commands three times as long): `vantorctl
// roster sync --targets @bench --jobs T [--lanes K]` against a shell loop of one vantorctl process per
// command (personCreate, then faceCreate with the photo file), one after another. The loop is timed on a
// sample of S persons (default 20) sent to a terminal of its own and counted for every person of every
// terminal: its cost is one process per command, the same for each. Goal: the sync >= 20x faster. Then the
// sync again: it must send no write (only each terminal's two reads).
//
//   bench_cli_roster [persons = 1000] [terminals = 10] [latency ms = 100] [lanes = 1] [sample = 20]
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "simulator/Simulator.h"
#include "site/SiteStore.h"

namespace {

const char* const kPass = "12345678";

QProcessEnvironment Env() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");  // passwords from VANTOR_PASS
    env.insert("VANTOR_PASS", kPass);
    return env;
}

// Runs a program to its end; the seconds it took, or a failure.
double Timed(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessEnvironment(Env());
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("%s failed (%d): %s", qPrintable(program + u' ' + args.join(u' ')), p.exitCode(),
               p.readAllStandardError().constData());
    if (out) *out = p.readAllStandardOutput();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

int Count(vantor::sim::TTerminal& t, const std::string& path, const std::string& key) {
    vantor::sim::TEffects effects;
    const auto reply =
        t.Handle({path == "person/find" ? "GET" : "POST", path, {{"pass", kPass}, {key, "-1"}}}, effects);
    return static_cast<int>(vantor::Json::parse(reply.body)["data"].size());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int persons = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int terminals = argc > 2 ? std::atoi(argv[2]) : 10;
    const int latency = argc > 3 ? std::atoi(argv[3]) : 100;
    const int lanes = argc > 4 ? std::atoi(argv[4]) : 1;
    const int sample = argc > 5 ? std::atoi(argv[5]) : 20;
    QTemporaryDir dir;

    // The roster and its photos (about 5 KB each).
    QFile csv(dir.filePath("roster.csv"));
    if (!csv.open(QIODevice::WriteOnly)) qFatal("cannot write the roster");
    csv.write("personId,name,idcardNum\n");
    for (int p = 0; p < persons; ++p) {
        const QString id = QStringLiteral("E%1").arg(10000 + p);
        csv.write(QStringLiteral("%1,员工%2,%3\n").arg(id).arg(p).arg(440000 + p).toUtf8());
        QImage photo(200, 240, QImage::Format_RGB32);
        photo.fill(QColor::fromHsv(p * 7 % 360, 120, 210));
        if (!photo.save(dir.filePath(id + ".jpg"), "JPG", 85)) qFatal("cannot write a photo");
    }
    csv.close();

    // The site: T terminals tagged bench; one more terminal for the shell loop's sample.
    const QString site = dir.filePath("site.sqlite");
    {
        vantor::TSiteStore store(site);
        if (const auto r = store.Open(); !r) qFatal("%s", qPrintable(r.text));
        for (int i = 0; i < terminals; ++i) {
            vantor::TSiteTerminal t;
            t.name = QStringLiteral("T%1").arg(i);
            t.address = QStringLiteral("127.0.72.%1").arg(i + 1);
            t.tag = "bench";
            if (const auto r = store.AddTerminal(t); !r) qFatal("%s", qPrintable(r.text));
        }
    }
    vantor::sim::TSimOptions o;
    o.address = "127.0.72.1";
    o.count = static_cast<std::size_t>(terminals) + 1;
    o.threads = 2;
    vantor::sim::TFaultRule rule;
    std::string error;
    if (!vantor::sim::ParseFaultRule("latency=" + std::to_string(latency), rule, error))
        qFatal("%s", error.c_str());
    o.faults = {rule};
    vantor::sim::TSimulator sim(o);
    if (!sim.Start(error)) qFatal("%s", error.c_str());

    const QStringList sync{"roster",
                           "sync",
                           dir.filePath("roster.csv"),
                           "--targets",
                           "@bench",
                           "--site",
                           site,
                           "--jobs",
                           QString::number(terminals),
                           "--lanes",
                           QString::number(lanes)};
    const double syncSeconds = Timed(VANTORCTL, sync);
    for (int i = 0; i < terminals; ++i)
        if (Count(sim.Terminal(i), "person/find", "id") != persons ||
            Count(sim.Terminal(i), "face/find", "personId") != persons)
            qFatal("terminal %d does not hold the roster", i);

    // Again: only the reads.
    const auto before = sim.Stats().requests;
    QByteArray rows;
    const double againSeconds = Timed(VANTORCTL, sync, &rows);
    const auto requests = sim.Stats().requests - before;

    // The shell loop on the sample, against the last terminal.
    const QString host = QStringLiteral("127.0.72.%1").arg(terminals + 1);
    QString script = QStringLiteral("set -e\n");
    for (int p = 0; p < sample; ++p) {
        const QString id = QStringLiteral("E%1").arg(10000 + p);
        script += QStringLiteral(
                      "'%1' personCreate --ip %2 --personId %3 --name '员工%4' --idcardNum %5 >/dev/null\n")
                      .arg(VANTORCTL, host, id)
                      .arg(p)
                      .arg(440000 + p);
        script +=
            QStringLiteral("'%1' faceCreate --ip %2 --personId %3 --faceId %3 --picture '%4' >/dev/null\n")
                .arg(VANTORCTL, host, id, dir.filePath(id + ".jpg"));
    }
    QFile loop(dir.filePath("loop.sh"));
    if (!loop.open(QIODevice::WriteOnly)) qFatal("cannot write the loop");
    loop.write(script.toUtf8());
    loop.close();
    const double sampleSeconds = Timed("bash", {loop.fileName()});
    const double perCommand = sampleSeconds / (2.0 * sample);
    const double loopSeconds = perCommand * 2.0 * persons * terminals;
    sim.Stop();

    std::printf("%d persons with photos onto %d terminals, %d ms a command (faces %d ms), lanes %d\n",
                persons, terminals, latency, 3 * latency, lanes);
    std::printf("roster sync: %.1f s (%d writes)\n", syncSeconds, 2 * persons * terminals);
    std::printf("shell loop: %.3f s a command (%d sample commands in %.1f s), %.0f s for all %d\n",
                perCommand, 2 * sample, sampleSeconds, loopSeconds, 2 * persons * terminals);
    std::printf("ratio %.1f (goal >= 20)\n", loopSeconds / syncSeconds);
    std::printf("second sync: %.1f s, %llu requests (the reads: %d), %lld rows printed (goal: no write)\n",
                againSeconds, static_cast<unsigned long long>(requests), 2 * terminals,
                static_cast<long long>(rows.count('\n')));
    return loopSeconds / syncSeconds >= 20 && requests == static_cast<std::uint64_t>(2 * terminals) ? 0 : 2;
}
