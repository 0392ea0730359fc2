// A record query of 10,000 entries listed through the real window, against reading and formatting the same
// data part without the window, in the same run. Prints the ratio of the medians (goal: <= 3) and the
// longest time the GUI thread went without handling its events during the pass (goal: < 100 ms).
// The pass through the window includes the client's exchange with the fake terminal; that exchange is
// also timed alone, with a client of its own, so the figures show what the window adds.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "GuiTestBase.h"
#include "client/RecordListing.h"
#include "client/Vantor.h"
#include "core/ShowTime.h"

namespace {

const std::string kTerminal =
    testsupport::Loopback(42);  // nothing listens on its FTP port: downloads fail fast
constexpr int kRecords = 10000;
constexpr int kRounds = 5;

std::string Reply() {
    std::string records;
    for (int i = 0; i < kRecords; ++i) {
        if (i) records += ',';
        const std::string n = std::to_string(i);
        records += R"({"personId":"1)" + n + R"(","time":")" + std::to_string(1505802056324LL + i * 1000LL) +
                   R"(","path":"ftp://)" + kTerminal + R"(:8010/record/2017-09-19/)" + n +
                   R"(.jpg","state":)" + std::to_string(i % 3) + R"(,"type":"face_0"})";
    }
    return R"({"success":true,"msg":"ok","data":{"pageInfo":{"index":0,"length":)" +
           std::to_string(kRecords) + R"(,"total":)" + std::to_string(kRecords) + R"(,"size":)" +
           std::to_string(kRecords) + R"(},"records":[)" + records + "]}}";
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Pass {
    double ms = 0;
    double firstLineMs = 0;  // the first slice of entry lines is in the log
    double longestStallMs = 0;
    std::string reData;
};

// One listing pass in a fresh window: from the click until the last entry line is in the log.
Pass ListThroughWindow(testsupport::FakeServer& terminal, const std::string& reply) {
    testsupport::TWindowFixture f;
    f.connectTo(kTerminal);
    terminal.push(testsupport::JsonReply(reply));
    auto* log = f.find<QPlainTextEdit>("mmoOffline");

    Pass pass;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;  // fires whenever the GUI thread gets round to its events
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    // Summary line plus one line per entry.
    QObject::connect(log, &QPlainTextEdit::blockCountChanged, [&](int blocks) {
        if (pass.firstLineMs == 0) pass.firstLineMs = clock.nsecsElapsed() / 1e6;
        if (blocks >= kRecords + 1 && pass.ms == 0) {
            pass.ms = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);

    clock.start();
    ticker.start();
    f.click("BitBtn43");
    loop.exec();
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - lastTick);
    ticker.stop();
    pass.longestStallMs = longest / 1e6;
    pass.reData = f.window->reData;
    if (pass.ms == 0) {
        std::fprintf(stderr, "the listing did not finish: %d lines\n", log->document()->blockCount());
        std::exit(1);
    }
    f.click("BitBtn48");  // drops the download pass that follows
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testsupport::FakeServer terminal(kTerminal, 8090);
    const std::string reply = Reply();

    std::vector<double> windowMs, bareMs, exchangeMs, printMs, stalls;
    std::string reData;
    TVantor client;
    client.Offline_initialize(kTerminal, "12345678");
    for (int round = 0; round < kRounds; ++round) {
        // The exchange alone: the same request and reply, nothing listed.
        terminal.push(testsupport::JsonReply(reply));
        QElapsedTimer exchangeClock;
        exchangeClock.start();
        std::string data;
        if (!client.Offline_findRecords("10001", 20, 0, "0", "0", data)) {
            std::fprintf(stderr, "exchange failed: %s\n", client.rltMsg.c_str());
            return 1;
        }
        exchangeMs.push_back(exchangeClock.nsecsElapsed() / 1e6);

        const Pass pass = ListThroughWindow(terminal, reply);
        windowMs.push_back(pass.ms);
        printMs.push_back(pass.ms - pass.firstLineMs);
        stalls.push_back(pass.longestStallMs);
        reData = pass.reData;

        // The baseline: the same data part read and formatted, nothing shown.
        const QLocale locale = QLocale::system();
        QElapsedTimer clock;
        clock.start();
        const TListing listing = ListRecords(
            reData, [&locale](vantor::TDateTime t) { return vantor::LocaleDateTimeText(locale, t); });
        bareMs.push_back(clock.nsecsElapsed() / 1e6);
        if (listing.entries.size() != size_t(kRecords)) {
            std::fprintf(stderr, "baseline listed %zu entries\n", listing.entries.size());
            return 1;
        }
    }

    std::printf("records listed:            %d (data part %.1f MB)\n", kRecords, reData.size() / 1e6);
    std::printf("read and format, no window: median %.1f ms\n", Median(bareMs));
    std::printf("whole pass through window:  median %.1f ms\n", Median(windowMs));
    std::printf("ratio window / baseline:    %.2f (goal <= 3)\n", Median(windowMs) / Median(bareMs));
    std::printf("of which the exchange alone: median %.1f ms; the rest / baseline: %.2f\n",
                Median(exchangeMs), (Median(windowMs) - Median(exchangeMs)) / Median(bareMs));
    std::printf("printing, first to last line: median %.1f ms\n", Median(printMs));
    std::printf("longest GUI stall:          median %.1f ms, worst %.1f ms (goal < 100 ms)\n", Median(stalls),
                *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
