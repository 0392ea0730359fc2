// The listener button, the TCP link buttons and the hidden cloud page, driven through the real window.
#include <QtTest>

#include <QTemporaryDir>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GuiTestBase.h"
#include "app/site/SitePanel.h"
#include "app/DemoMode.h"
#include "app/DialogService.h"
#include "simulator/Simulator.h"
#include "cloudpage/CloudPage.h"

using namespace testsupport;

class WindowWiringTest : public QObject {
    Q_OBJECT
private slots:
    // Qt's own dialogs speak the window's language: the file dialog's buttons are Chinese.
    void qtDialogsInChinese() {
        QVERIFY2(LoadQtChinese(*QCoreApplication::instance()), "Qt's zh_CN catalogue is not installed");
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* box = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(box);
        QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QString("取消"));
        QVERIFY2(box->button(QDialogButtonBox::Open)->text().startsWith("打开"),
                 qPrintable(box->button(QDialogButtonBox::Open)->text()));
        // An error text Qt gives, which the console prints, stays as it is.
        QCOMPARE(QCoreApplication::translate("QIODevice", "file to open is a directory"),
                 QString("file to open is a directory"));
    }

    void listenerButton() {
        TWindowFixture f;
        auto* button = f.find<QAbstractButton>("BitBtn46");
        QCOMPARE(button->text(), QString("开启监听服务"));
        f.window->IdHTTPServer1Settings.DefaultPort = 19951;
        f.click("BitBtn46");
        QCOMPARE(button->text(), QString("关闭监听服务"));
        QTRY_VERIFY(f.logText().contains(
            QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d http服务已开启，端口19951$",
                               QRegularExpression::MultilineOption)));
        // A heartbeat reaches the log through the running event loop.
        QCOMPARE(PostForm("http://127.0.0.1:19951/heartbeat",
                          "deviceKey=DK1&time=1505802056324&ip=127.0.0.9&personCount=12&faceCount=30"),
                 200L);
        QTRY_VERIFY(f.logText().contains(
            QRegularExpression("^心跳：.* 127\\.0\\.0\\.9 DK1 12 30$", QRegularExpression::MultilineOption)));
        // Stopping prints nothing and turns the caption back.
        const QString before = f.logText();
        f.click("BitBtn46");
        QCOMPARE(button->text(), QString("开启监听服务"));
        QCOMPARE(PostForm("http://127.0.0.1:19951/heartbeat", "ip=1"), 0L);
        QCOMPARE(f.logText(), before);
    }

    void listenerPortTaken() {
        const int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(19952);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        QVERIFY(::bind(squatter, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(squatter, 1) == 0);
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{squatter};
        TWindowFixture f;
        f.window->IdHTTPServer1Settings.DefaultPort = 19952;
        f.click("BitBtn46");
        QCOMPARE(f.dialogs->errors.size(), 1);
        QCOMPARE(f.find<QAbstractButton>("BitBtn46")->text(), QString("开启监听服务"));
        QVERIFY(!f.logText().contains("http服务已开启"));
    }

    void closingWhileListening() {
        auto f = std::make_unique<TWindowFixture>();
        f->window->IdHTTPServer1Settings.DefaultPort = 19953;
        f->click("BitBtn46");
        QCOMPARE(PostForm("http://127.0.0.1:19953/imgreg", "ip=1"), 200L);
        f.reset();  // must neither hang nor crash with a print still on its way
        QCOMPARE(PostForm("http://127.0.0.1:19953/heartbeat", "ip=1"), 0L);
    }

    // --demo: the terminal is on loopback and so is the listener; another address of this machine (as
    // any address of the network) finds no listener. The site has the demo terminal, online from its first
    // heartbeat.
    void demoListensOnLoopbackOnly() {
        QTemporaryDir dir;
        TWindowFixture f;
        f.window->SetSitePath(dir.filePath("site.sqlite"));
        const auto sim = StartDemo(*f.window, true);  // goes before the window
        QVERIFY(sim);
        f.click("btnSite");
        TSitePanel* site = f.window->SitePanel();
        QVERIFY(QTest::qWaitFor(
            [&] {
                QSignalSpy refreshed(site, &TSitePanel::refreshed);
                site->Refresh();
                if (!refreshed.wait(5000)) return false;
                const TSiteTerminalModel& m = *site->Model();
                return m.rowCount() == 1 &&
                       m.index(0, TSiteTerminalModel::Name).data().toString() == "演示终端" &&
                       m.index(0, TSiteTerminalModel::State).data().toString() == "在线";
            },
            30000));  // margin for a machine whose cores are all busy
        QVERIFY(f.window->ListenerActive());
        QCOMPARE(PostForm("http://127.0.0.1:9901/heartbeat", "ip=1"), 200L);
        QCOMPARE(PostForm("http://127.0.0.2:9901/heartbeat", "ip=1"), 0L);
        QCOMPARE(PostForm("http://[::1]:9901/heartbeat", "ip=1"), 0L);
    }

    void hiddenPageCopiesItsBoxes() {
        TWindowFixture f;
        QCOMPARE(f.find<QLineEdit>("Edit2")->text(), QString("E1AF301359AD33D5406FF46BA79BBBB6"));
        f.find<QLineEdit>("Edit1")->setText("v9");
        f.find<QLineEdit>("Edit2")->setText("APPX");
        for (const auto& b : vantor::cloudpage::CloudButtons()) {
            if (!vantor::cloudpage::CopiesAppFields(b.id)) continue;
            f.find<QAbstractButton>(QString::fromLatin1(b.objectName))->click();
            break;
        }
        QCOMPARE(f.window->versionNo, std::string("v9"));
        QCOMPARE(f.window->appId, std::string("APPX"));
    }

    void linkButtonsReachTheLink() {
        // Nothing listens on the link's default address here: "connect" ends in the standard error box
        // and the buttons return to their idle state.
        TWindowFixture f;
        auto* connectButton = f.find<QAbstractButton>("BitBtn22");
        auto* disconnectButton = f.find<QAbstractButton>("BitBtn23");
        QVERIFY(connectButton->isEnabled());
        QVERIFY(!disconnectButton->isEnabled());
        connectButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs->errors.size(), 1, 10000);
        QTRY_VERIFY(connectButton->isEnabled());
        QVERIFY(!disconnectButton->isEnabled());
        f.find<QLineEdit>("Edit6")->setText("x");
        f.find<QAbstractButton>("BitBtn26")->click();
        QTRY_COMPARE(f.dialogs->errors.size(), 2);
        QVERIFY(f.dialogs->errors.last().contains("'x'"));
    }
};

QTEST_MAIN(WindowWiringTest)
#include "test_window_wiring.moc"
