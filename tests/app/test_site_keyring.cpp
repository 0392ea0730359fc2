// The site window with a real keyring (this test runs inside tests/support/with-keyring): the password typed
// with "登记" of a terminal that called in is kept, as "添加" keeps it.
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "GuiTestBase.h"
#include "SiteTable.h"
#include "app/site/SiteService.h"
#include "site/Keyring.h"

using namespace testsupport;

class SiteKeyringTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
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
        QVERIFY(f.window->Site().FlushWriter(5000));
        TSitePanel* site = OpenSite(f);
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "DK188") >= 0; }));
        SelectRows(f, {ShownRow(f, RowNamed(*site->Model(), "DK188"))});
        f.find<QLineEdit>("edtSiteName")->setText("南门");
        f.find<QLineEdit>("edtSitePass")->setText("pw188");
        f.click("btnSiteAdopt");
        QVERIFY(WaitTable(site, [](const TSiteTerminalModel& m) { return RowNamed(m, "南门") >= 0; }));
        QVERIFY(f.find<QLineEdit>("edtSitePass")->text().isEmpty());
        vantor::TKeyring keyring;
        QTRY_COMPARE_WITH_TIMEOUT(keyring.Read("南门").password, QString("pw188"), 10000);
        f.click("BitBtn46");
    }
};

QTEST_MAIN(SiteKeyringTest)
#include "test_site_keyring.moc"
