// The log under load: 100,000 lines through the window's print path against a bare QPlainTextEdit
// appending the same lines, each in a process of its own so that peak memory is its own too.
// Prints the time ratio (goal <= 1.5) and the peak resident sizes, for lines printed in one burst and
// for lines that each arrive in an event-loop turn of their own (every print shown at once).
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/FaceOpenDemo.h"

namespace {

constexpr int kLines = 100000;

QString Line(int i) {
    return QString(R"({"data":{"personId":"%1","time":"1505802056324"},"msg":"ok","success":true})").arg(i);
}

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

enum class TMode { Bare, Burst, OneByOne };

// One measured run in this process; prints "<ms> <peak kB> <peak kB before the lines>".
int Child(TMode mode, int argc, char** argv) {
    const bool window = mode != TMode::Bare;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::unique_ptr<TfrmFaceOpenDemo> form;
    std::unique_ptr<QPlainTextEdit> bare;
    if (window) {
        form = std::make_unique<TfrmFaceOpenDemo>();
        form->show();
        (void)QTest::qWaitForWindowExposed(form.get());
    } else {
        bare = std::make_unique<QPlainTextEdit>();
        bare->resize(287, 282);
        bare->show();
        (void)QTest::qWaitForWindowExposed(bare.get());
    }
    QCoreApplication::processEvents();
    const long before = PeakKb();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kLines; ++i) {
        if (!window) {
            bare->appendPlainText(Line(i));
        } else {
            form->Print(Line(i));
            if (mode == TMode::OneByOne) form->FlushLog();  // as if each line came in a turn of its own
        }
    }
    QCoreApplication::processEvents();  // the repaint that follows
    const qint64 ms = timer.elapsed();
    std::printf("%lld %ld %ld\n", static_cast<long long>(ms), PeakKb(), before);
    return 0;
}

struct Run {
    double ms = 0;
    long peakKb = 0;
    long beforeKb = 0;
};

Run Measure(const char* self, const char* mode) {
    QProcess p;
    p.start(QString::fromLocal8Bit(self), {QString::fromLatin1(mode)});
    p.waitForFinished(-1);
    Run r;
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() == 3) {
        r.ms = parts[0].toDouble();
        r.peakKb = parts[1].toLong();
        r.beforeKb = parts[2].toLong();
    } else {
        std::fprintf(stderr, "child %s failed: %s\n", mode, p.readAllStandardError().constData());
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--burst") == 0) return Child(TMode::Burst, argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--one-by-one") == 0) return Child(TMode::OneByOne, argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return Child(TMode::Bare, argc, argv);

    QCoreApplication app(argc, argv);
    constexpr int kRounds = 3;
    std::vector<Run> burst, single, bare;
    for (int i = 0; i < kRounds; ++i) {  // interleaved, so that load on the machine hits all alike
        bare.push_back(Measure(argv[0], "--bare"));
        burst.push_back(Measure(argv[0], "--burst"));
        single.push_back(Measure(argv[0], "--one-by-one"));
    }
    auto median = [](std::vector<Run> runs) {
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
        return runs[runs.size() / 2];
    };
    const Run b = median(bare), w = median(burst), o = median(single);
    std::printf("log, %d lines (median of %d runs each)\n", kLines, kRounds);
    auto row = [&](const char* what, const Run& r) {
        std::printf("  %-30s: %7.0f ms  ratio %5.2f  peak RSS %4ld MiB (%ld MiB before the lines)\n", what,
                    r.ms, b.ms > 0 ? r.ms / b.ms : 0.0, r.peakKb / 1024, r.beforeKb / 1024);
    };
    row("bare QPlainTextEdit", b);
    row("window print path, burst", w);
    row("window print path, one by one", o);
    std::printf("  goal: ratio against the bare box <= 1.5\n");
    return 0;
}
