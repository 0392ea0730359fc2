// Responsiveness while 1,000 commands run back to back against the fake terminal: the longest lateness
// of a 10 ms timer on the GUI thread (goal < 50 ms), against the same timer on the idle window in the
// same run as the baseline.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "FakeServer.h"
#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"

namespace {

constexpr int kCommands = 1000;

// Measures how late a 10 ms timer fires while `busy` is true, until `done` says stop.
struct StallMeter {
    qint64 worstMs = 0;
    qint64 ticks = 0;
    QElapsedTimer since;
    QTimer timer;

    template <class Done>
    void Run(Done done, int timeoutMs) {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            worstMs = std::max(worstMs, since.restart() - 10);
            ++ticks;
        });
        since.start();
        timer.start();
        QElapsedTimer total;
        total.start();
        while (!done() && total.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        timer.stop();
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testsupport::FakeServer terminal(testsupport::Loopback(36), 8090);

    TfrmFaceOpenDemo window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    auto* ip = window.findChild<QLineEdit*>("edtIP");
    ip->setText(QString::fromStdString(testsupport::Loopback(36)));
    QTest::mouseClick(window.findChild<QPushButton*>("BitBtn48"), Qt::LeftButton);
    auto* log = window.findChild<QPlainTextEdit*>("mmoOffline");
    auto* button = window.findChild<QPushButton*>("BitBtn78");  // 远程开门

    // The meter runs from the first click to the last result. The clicks come from the event loop
    // (a few per turn), so queueing, running and printing overlap as they would under a busy user.
    QElapsedTimer run;
    run.start();
    int clicked = 0;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        for (int i = 0; i < 4 && clicked < kCommands; ++i, ++clicked)
            QTest::mouseClick(button, Qt::LeftButton);
        if (clicked == kCommands) clicker.stop();
    });
    clicker.start(0);
    qint64 queuedMs = -1;
    StallMeter busy;
    busy.Run(
        [&] {
            if (clicked < kCommands) return false;
            if (queuedMs < 0) queuedMs = run.elapsed();
            return window.Vantor->Waiting() == 0 && window.Vantor->Running().isEmpty();
        },
        120000);
    const qint64 totalMs = run.elapsed();
    window.FlushLog();
    const bool complete = log->blockCount() >= kCommands && terminal.requestCount() == size_t(kCommands);

    // Baseline: the same timer on the same window with nothing to do, for as long.
    StallMeter idle;
    QElapsedTimer idleFor;
    idleFor.start();
    idle.Run([&] { return idleFor.elapsed() >= std::max<qint64>(totalMs, 500); }, 120000);

    std::printf("responsiveness, %d commands against the fake terminal%s\n", kCommands,
                complete ? "" : "  (INCOMPLETE RUN)");
    std::printf("  last of %d clicks after  : %6lld ms\n", kCommands, static_cast<long long>(queuedMs));
    std::printf("  all commands done after   : %6lld ms (%.0f commands/s)\n", static_cast<long long>(totalMs),
                kCommands * 1000.0 / std::max<qint64>(totalMs, 1));
    std::printf("  longest stall while busy  : %6lld ms over %lld ticks (goal < 50 ms)\n",
                static_cast<long long>(busy.worstMs), static_cast<long long>(busy.ticks));
    std::printf("  longest stall while idle  : %6lld ms over %lld ticks (baseline)\n",
                static_cast<long long>(idle.worstMs), static_cast<long long>(idle.ticks));
    std::printf("  ratio busy / idle stall   : %6.2f\n",
                static_cast<double>(busy.worstMs) / std::max<qint64>(idle.worstMs, 1));
    return complete ? 0 : 1;
}
