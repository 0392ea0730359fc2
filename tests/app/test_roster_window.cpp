// "名单同步" from the site window: a roster previewed and synced onto two simulated terminals (127.0.71.x),
// progress per terminal, the report written beside the roster, each exchange in the activity view. No
// keyring is reachable here: passwords are asked for.
#include <QtTest>

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include "GuiTestBase.h"
#include "app/ActivityView.h"
#include "app/site/RosterWindow.h"
#include "app/site/SitePanel.h"
#include "simulator/Simulator.h"
#include "site/SiteStore.h"

using namespace testsupport;

namespace {

// Takes a roster through preview and sync by clicking the window's buttons, with a site database,
// a CSV and photos written to disk beforehand. The preview has to finish before the sync starts,
// and file and password answers are queued in f.dialogs before the click that needs them. Results
// are compared in the tables, the report, the simulated terminals and the activity events. Each
// person costs a terminal two writes, person and face, so the expected counts derive from
// kPersons.
constexpr int kPersons = 4;

// A cell without an item gives an empty string, so list positions stay equal to table rows.
QStringList Column(QTableWidget* table, int column) {
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row)
        out << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return out;
}

}  // namespace

class RosterWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() {
        // Set before any window exists, so a keyring in the developer's own session cannot answer
        // in place of the queued passwords.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        QVERIFY(dir.isValid());
    }

    void previewThenSync() {
        vantor::sim::TSimOptions o;
        o.address = "127.0.71.1";
        o.count = 2;
        vantor::sim::TSimulator sim(o);
        std::string error;
        QVERIFY2(sim.Start(error), error.c_str());

        const QString site = dir.filePath("site.sqlite");
        {
            // The block destroys the store before the window is given the same database file.
            vantor::TSiteStore store(site);
            QVERIFY(store.Open());
            for (int i = 1; i <= 2; ++i) {
                vantor::TSiteTerminal t;
                t.name = QStringLiteral("门%1").arg(i);
                t.address = QStringLiteral("127.0.71.%1").arg(i);
                QVERIFY(store.AddTerminal(t));
            }
        }
        const QString folder = dir.filePath("roster");
        QVERIFY(QDir().mkpath(folder));
        QString csv = QStringLiteral("personId,name,idcardNum\n");
        for (int p = 1; p <= kPersons; ++p) {
            csv += QStringLiteral("P%1,人%1,\n").arg(p);
            QImage photo(150, 180, QImage::Format_RGB32);
            // Hues run from 60 to 240 for four persons. fromHsv accepts at most 359, so a sixth
            // person, at 360, would get an invalid colour.
            photo.fill(QColor::fromHsv(p * 60, 180, 200));
            QVERIFY(photo.save(folder + QStringLiteral("/P%1.jpg").arg(p)));
        }
        csv += QStringLiteral("bad id,坏,\n");
        QFile file(folder + "/roster.csv");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(csv.toUtf8());
        file.close();

        TWindowFixture f;
        f.window->SetSitePath(site);
        f.click("btnSite");
        TSitePanel* panel = f.window->SitePanel();
        // Both rows must be loaded first, as selectAll takes only what the table holds at that
        // moment.
        QTRY_COMPARE(panel->Model()->rowCount(), 2);
        f.find<QTableView>("tblSite")->selectAll();
        f.click("btnSiteRoster");
        TRosterWindow* roster = nullptr;
        QTRY_VERIFY((roster = panel->findChild<TRosterWindow*>()) != nullptr);
        QVERIFY(roster->isVisible());
        const int width = roster->width();

        f.dialogs->files << folder + "/roster.csv";
        QTest::mouseClick(roster->findChild<QPushButton*>("btnRosterFile"), Qt::LeftButton);
        f.dialogs->passwords << "12345678"
                             << "12345678";
        QTest::mouseClick(roster->findChild<QPushButton*>("btnRosterPreview"), Qt::LeftButton);
        // The wait relies on Busy() being true by the time the click returns; otherwise the tables
        // would be read too early.
        QTRY_VERIFY_WITH_TIMEOUT(!roster->Busy(), 20000);
        auto* rows = roster->findChild<QTableWidget*>("tblRosterRows");
        auto* terminals = roster->findChild<QTableWidget*>("tblRosterTerminals");
        // The bad row, then each terminal's plan: every person and face.
        QCOMPARE(Column(rows, 4).count("跳过"), 1);
        QCOMPARE(rows->item(0, 1)->text(), QString("检查"));
        QCOMPARE(rows->item(0, 2)->text(), QString("bad id"));
        // 2 terminals x 2 writes x 4 persons = 16 planned rows, 8 for each terminal. The bad row
        // is listed once, not per terminal.
        QCOMPARE(Column(rows, 4).count("计划"), 2 * 2 * kPersons);
        QCOMPARE(Column(terminals, 2),
                 (QStringList{QString::number(2 * kPersons), QString::number(2 * kPersons)}));
        QCOMPARE(f.dialogs->passwordQuestions.size(), 2);

        f.dialogs->passwords << "12345678"
                             << "12345678";
        QTest::mouseClick(roster->findChild<QPushButton*>("btnRosterSync"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!roster->Busy(), 30000);
        QCOMPARE(Column(rows, 4).count("成功"), 2 * 2 * kPersons);
        QCOMPARE(Column(terminals, 4), (QStringList{"完成", "完成"}));
        for (int i = 0; i < 2; ++i) {
            auto* bar = qobject_cast<QProgressBar*>(terminals->cellWidget(i, 3));
            QVERIFY(bar);
            QCOMPARE(bar->value(), bar->maximum());
        }
        QVERIFY(QFileInfo::exists(roster->ReportPath()));
        QFile report(roster->ReportPath());
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(report.readAll());
        // The word must occur exactly 16 times, so a heading or summary containing it would break
        // this count.
        QCOMPARE(written.count("成功"), 2 * 2 * kPersons);
        // The row left out is in the report too.
        QVERIFY2(written.contains("名单第 6 行,bad id,,检查,跳过,人员ID“bad id”终端不接受"),
                 qPrintable(written));
        // The summary (a line per terminal, the report's path) wraps: the window keeps its width.
        auto* status = roster->findChild<QLabel*>("lblRosterStatus");
        QVERIFY2(status->text().contains("报告："), qPrintable(status->text()));
        // Lets pending layout work run, so that the sizes read next reflect the new status text.
        QApplication::processEvents();
        QCOMPARE(roster->width(), width);
        QVERIFY(status->height() > status->fontMetrics().height());  // more than one line
        for (int i = 0; i < 2; ++i) {
            vantor::sim::TEffects effects;
            // Asks the simulated terminal directly, past the window, so the count shows what it
            // really stored.
            const auto reply = sim.Terminal(i).Handle(
                {"POST", "face/find", {{"pass", "12345678"}, {"personId", "-1"}}}, effects);
            QCOMPARE(vantor::Json::parse(reply.body)["data"].size(), size_t(kPersons));
        }

        // Every exchange went to the activity view under the window's caption.
        TActivityPanel* activity = f.window->ActivityPanel();
        // Unfinished exchanges are skipped until a later poll. The total is 2 x (2 + 2 + 8) = 24,
        // compared for equality, so a missing exchange runs into the timeout.
        QVERIFY(QTest::qWaitFor(
            [&] {
                activity->Flush();
                int synced = 0;
                for (int row = 0; row < activity->Model()->rowCount(); ++row)
                    if (!activity->Model()->Event(row).event.inFlight &&
                        activity->Model()->Event(row).event.source == "名单同步")
                        ++synced;
                // Per terminal: two reads for the preview, two for the sync, then the writes.
                return synced == 2 * (2 + 2 + 2 * kPersons);
            },
            10000));
        sim.Stop();
    }
};

QTEST_MAIN(RosterWindowTest)
#include "test_roster_window.moc"
