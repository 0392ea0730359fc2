// Without a usable keyring: no session bus at all says so (once, for the caller to show); a keyring that
// refuses says that. Either way nothing is kept anywhere else.
#include <signal.h>

#include <QtTest>

#include "site/Keyring.h"

using namespace vantor;
using TFault = TKeyringResult::TFault;

class TestNoKeyring : public QObject {
    Q_OBJECT
private:
    QProcess bus_;

    // Nothing fell back to a settings file of its own.
    static void NoFileKept() { QVERIFY(!QDir("config").exists() || QDir("config").isEmpty()); }

private slots:
    void initTestCase() {
        qunsetenv("XDG_CURRENT_DESKTOP");  // no desktop that would choose another kind of keyring
        qputenv("XDG_DATA_HOME", QDir::currentPath().toLocal8Bit() + "/data");
        qputenv("XDG_CONFIG_HOME", QDir::currentPath().toLocal8Bit() + "/config");
        QDir("config").removeRecursively();
    }

    void cleanupTestCase() {
        if (bus_.state() == QProcess::NotRunning) return;
        // The keyring daemon the bus started on demand goes first, then the bus.
        QProcess ask;
        ask.start("dbus-send", {"--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                "string:org.freedesktop.secrets"});
        if (ask.waitForFinished(10000)) {
            const QList<QByteArray> words = ask.readAllStandardOutput().simplified().split(' ');
            if (words.size() == 2 && words[1].toInt() > 0) ::kill(words[1].toInt(), SIGTERM);
        }
        bus_.kill();
        bus_.waitForFinished();
    }

    void noSessionBus() {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QDir::currentPath().toLocal8Bit() + "/no-bus");
        TKeyring keyring(QStringLiteral("org.faceopen.console.test"));
        QSignalSpy unavailable(&keyring, &TKeyring::keyringUnavailable);
        QVERIFY(!keyring.TakeUnavailableNotice());
        const TKeyringResult w = keyring.Write("gate", "secret");
        QVERIFY2(w.fault == TFault::NoKeyring, qPrintable(w.text));
        QVERIFY2(w.text.startsWith("没有可用的密钥环（Secret Service）"), qPrintable(w.text));
        QVERIFY(keyring.Unavailable());
        QCOMPARE(keyring.UnavailableText(), w.text);
        QVERIFY(keyring.TakeUnavailableNotice());
        QVERIFY(!keyring.TakeUnavailableNotice());
        QCOMPARE(keyring.Read("gate").fault, TFault::NoKeyring);
        QCOMPARE(keyring.Remove("gate").fault, TFault::NoKeyring);
        QCOMPARE(unavailable.size(), 1);
        NoFileKept();
    }

    // A session bus whose Secret Service (started on demand) has no keyring to keep the password in.
    void keyringThatRefuses() {
        bus_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY(bus_.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), 10000);
        const QByteArray address = bus_.readLine().trimmed();
        QVERIFY(address.startsWith("unix:"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        TKeyring keyring(QStringLiteral("org.faceopen.console.test"));
        const TKeyringResult w = keyring.Write("大门", "secret");
        QVERIFY2(w.fault == TFault::Refused, qPrintable(w.text));
        QVERIFY2(w.text.startsWith("密钥环拒绝保存终端“大门”的密码："), qPrintable(w.text));
        QVERIFY(!keyring.Unavailable());
        QCOMPARE(keyring.Read("大门").fault == TFault::None, false);
        NoFileKept();
    }
};

QTEST_GUILESS_MAIN(TestNoKeyring)
#include "test_no_keyring.moc"
