// The site window with a real keyring (this test runs inside tests/support/with-keyring): the password typed
// with "登记" of a terminal that called in is kept, as "添加" keeps it.
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "GuiTestBase.h"
#include "SiteTable.h"
#include "app/site/SiteService.h"
#include "site/Keyring.h"

using namespace testsupport;

// Walks a terminal through the site window's form and table, then asks the keyring itself what was
// kept. A terminal enters either by a heartbeat posted to the listener or by hand; each button
// press is followed by a wait on the table, because the row changes after the click returns.
// Keyring entries go by the terminal's name, so renaming a terminal has to move its entry. The
// tests use separate store files, ports and addresses, so neither sees the other's terminals.
class SiteKeyringTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        // A failure here keeps Qt from running the tests below, which could not reach a keyring
        // without the session bus.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no session bus: run this test through tests/support/with-keyring");
    }

    void adoptKeepsThePassword() {
        TWindowFixture f;
        f.window->SetSitePath(dir_.filePath("site.sqlite"));
        f.window->IdHTTPServer1Settings.DefaultPort = 19971;
        f.window->IdHTTPServer1Settings.Bindings = Loopback(187);
        f.click("BitBtn46");
        QCOMPARE(PostForm("http://" + Loopback(187) + ":19971/heartbeat",
                          "deviceKey=DK188&time=1505802056324&personCount=1&faceCount=1", Loopback(188)),
                 200L);
        // Gives the listener's store writer up to five seconds to finish, so the heartbeat is
        // stored before the site window opens.
        QVERIFY(f.window->Site().FlushWriter(5000));
        TSitePanel* site = OpenSite(f);
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "DK188") >= 0; }));
        // RowNamed() counts rows in the model and ShownRow() turns that into the row of the table
        // on screen, which the filter can make different.
        SelectRows(f, {ShownRow(f, RowNamed(*site->Model(), "DK188"))});
        f.find<QLineEdit>("edtSiteName")->setText("南门");
        f.find<QLineEdit>("edtSitePass")->setText("pw188");
        f.click("btnSiteAdopt");
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "南门") >= 0; }));
        QVERIFY(f.find<QLineEdit>("edtSitePass")->text().isEmpty());
        vantor::TKeyring keyring;
        // Polled, since the keyring entry may arrive later than the table row.
        QTRY_COMPARE_WITH_TIMEOUT(keyring.Read("南门").password, QString("pw188"), 10000);
        f.click("BitBtn46");
    }

    // "修改": the form shows the selected terminal; a new name and tag are stored and the kept password
    // goes along with the name; the tag column lets "筛选" find it. "删除" takes an unregistered row too.
    void editMovesThePasswordAndRemovesAnyRow() {
        TWindowFixture f;
        f.window->SetSitePath(dir_.filePath("edit.sqlite"));
        f.window->IdHTTPServer1Settings.DefaultPort = 19972;
        f.window->IdHTTPServer1Settings.Bindings = Loopback(244);
        TSitePanel* site = OpenSite(f);
        f.find<QLineEdit>("edtSiteName")->setText("东门");
        f.find<QLineEdit>("edtSiteAddress")->setText("127.0.0.245");
        f.find<QLineEdit>("edtSiteTag")->setText("lobby");
        f.find<QLineEdit>("edtSitePass")->setText("pw245");
        f.click("btnSiteAdd");
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "东门") >= 0; }));
        vantor::TKeyring keyring;
        QTRY_COMPARE_WITH_TIMEOUT(keyring.Read("东门").password, QString("pw245"), 10000);

        SelectRows(f, {ShownRow(f, RowNamed(*site->Model(), "东门"))});
        QCOMPARE(f.find<QLineEdit>("edtSiteTag")->text(), QString("lobby"));  // the form shows it
        f.find<QLineEdit>("edtSiteName")->setText("北门");
        f.find<QLineEdit>("edtSiteTag")->setText("hall");
        // The password box is not typed into for this edit, so pw245 under the new name can only
        // come from the old entry.
        f.click("btnSiteEdit");
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "北门") >= 0; }));
        const int row = RowNamed(*site->Model(), "北门");
        QCOMPARE(Cell(*site->Model(), row, TSiteTerminalModel::Tag), QString("hall"));
        QCOMPARE(Cell(*site->Model(), row, TSiteTerminalModel::Address), QString("127.0.0.245"));
        QTRY_COMPARE_WITH_TIMEOUT(keyring.Read("北门").password, QString("pw245"), 10000);
        // NotFound is asked for by name: an empty password alone could also mean the keyring
        // failed to answer.
        QTRY_COMPARE_WITH_TIMEOUT(keyring.Read("东门").fault, vantor::TKeyringResult::TFault::NotFound,
                                  10000);
        auto* shown = f.find<QTableView>("tblSite")->model();
        f.find<QLineEdit>("edtSiteFilter")->setText("hall");
        QCOMPARE(shown->rowCount(), 1);
        // Left in place, "hall" would hide the DK246 row that is selected next.
        f.find<QLineEdit>("edtSiteFilter")->clear();

        // A terminal that called in and was never registered: selected and removed.
        f.click("BitBtn46");
        QCOMPARE(PostForm("http://" + Loopback(244) + ":19972/heartbeat",
                          "deviceKey=DK246&time=1505802056324&personCount=1&faceCount=1", Loopback(246)),
                 200L);
        QVERIFY(f.window->Site().FlushWriter(5000));
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "DK246") >= 0; }));
        SelectRows(f, {ShownRow(f, RowNamed(*site->Model(), "DK246"))});
        // The answer is queued before the click because the question comes up during it.
        f.dialogs->answers << true;
        f.click("btnSiteRemove");
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) {
            return RowNamed(m, "DK246") < 0 && RowNamed(m, "北门") >= 0;
        }));
        f.click("BitBtn46");
    }
};

QTEST_MAIN(SiteKeyringTest)
#include "test_site_keyring.moc"
