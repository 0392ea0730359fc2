// Terminal passwords in a real keyring: a gnome-keyring unlocked in a D-Bus session of the test's own
// (tests/support/with-keyring, the test's launcher).
#include <QtTest>

#include "site/Keyring.h"

using namespace vantor;
using TFault = TKeyringResult::TFault;

// Every slot works under a service name of its own, so entries one slot leaves behind, such as the
// "gate" of the asynchronous test, can't be found by another. The NotFound checks count on a
// keyring that starts empty.
class TestKeyring : public QObject {
    Q_OBJECT
private slots:
    // A QFAIL here makes Qt Test skip all the slots, so a run without the launcher ends with this
    // one message.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no session bus: run this test through tests/support/with-keyring");
    }

    void keepsReadsAndRemoves() {
        TKeyring keyring(QStringLiteral("org.faceopen.console.test"));
        const QString terminal = QStringLiteral("大门 1");
        // A space, a comma, both kinds of quote, Chinese and a line break: a password changed by
        // quoting or encoding on the way would differ in the comparison below.
        const QString password = QStringLiteral("pa ss,\"密码\"\n'");
        TKeyringResult r = keyring.Write(terminal, password);
        QVERIFY2(r, qPrintable(r.text));
        r = keyring.Read(terminal);
        QVERIFY2(r, qPrintable(r.text));
        QCOMPARE(r.password, password);
        QVERIFY(keyring.Write(terminal, QStringLiteral("new")));  // replaces
        QCOMPARE(keyring.Read(terminal).password, QStringLiteral("new"));
        QVERIFY(keyring.Remove(terminal));
        r = keyring.Read(terminal);
        QCOMPARE(r.fault, TFault::NotFound);
        QVERIFY2(r.text.contains(terminal), qPrintable(r.text));
        // A missing entry is not a missing keyring: after NotFound there is still nothing to warn
        // about.
        QVERIFY(!keyring.Unavailable());
        QVERIFY(!keyring.TakeUnavailableNotice());
    }

    void servicesAndTerminalsApart() {
        TKeyring a(QStringLiteral("org.faceopen.console.test-a")),
            b(QStringLiteral("org.faceopen.console.test-b"));
        QVERIFY(a.Write("gate", "from a"));
        QVERIFY(a.Write("gate 2", "a's second"));
        // Read before b has written anything, so finding a's entry here would mean the service
        // name plays no part in the lookup.
        QCOMPARE(b.Read("gate").fault, TFault::NotFound);
        QVERIFY(b.Write("gate", "from b"));
        QCOMPARE(a.Read("gate").password, QStringLiteral("from a"));
        QCOMPARE(b.Read("gate").password, QStringLiteral("from b"));
        // "gate" is also the start of "gate 2" and a name in b; removing it may touch neither.
        QVERIFY(a.Remove("gate"));
        QCOMPARE(a.Read("gate 2").password, QStringLiteral("a's second"));
        QCOMPARE(b.Read("gate").password, QStringLiteral("from b"));
    }

    // The window's way: the answer comes later, on the keyring's thread, through the event loop.
    void answersAsynchronously() {
        TKeyring keyring(QStringLiteral("org.faceopen.console.test-async"));
        bool written = false;
        keyring.WriteAsync("gate", "secret", [&](const TKeyringResult& r) { written = bool(r); });
        // No event loop has run since the call, so a callback made from inside WriteAsync would
        // show here.
        QVERIFY(!written);
        QTRY_VERIFY_WITH_TIMEOUT(written, 20000);
        // Empty until the callback runs, which tells "no answer yet" from an answer that carries a
        // fault.
        std::optional<TKeyringResult> read;
        keyring.ReadAsync("gate", [&](const TKeyringResult& r) { read = r; });
        QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 20000);
        QCOMPARE(read->password, QStringLiteral("secret"));
    }

    // A keyring gone before its answer: the callback never runs.
    void noAnswerAfterTheKeyringGoes() {
        // Declared outside the inner block, so it outlives the keyring and can still be read once
        // that is gone.
        bool called = false;
        {
            TKeyring keyring(QStringLiteral("org.faceopen.console.test-gone"));
            keyring.ReadAsync("gate", [&](const TKeyringResult&) { called = true; });
        }
        TKeyring other(QStringLiteral("org.faceopen.console.test-gone"));
        QVERIFY(other.Read("gate").fault == TFault::NotFound);  // one round trip for a late answer to show
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestKeyring)
#include "test_keyring.moc"
