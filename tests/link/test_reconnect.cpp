// The push link's reconnect: a broken link comes back 2 s later with a new hello, a server that stays down
// gets an attempt every 2 s, and "disconnect" ends all of it. Runs on the real tmrTcpLink interval.
#include <QtTest>

#include "LinkPeer.h"

using namespace linktest;

namespace {

const QString kReconnecting = QString::fromUtf8("准备重连...");

std::string Record(const std::string& deviceKey) {
    return "{\"action\":201,\"deviceKey\":\"" + deviceKey + "\",\"personGuid\":\"P\",\"showTime\":\"T\"}\n";
}

}  // namespace

class ReconnectTest : public QObject {
    Q_OBJECT

    static void Linked(TTestWindow& w, TLinePeer& peer) {
        w.link->Connect();
        QTRY_VERIFY(w.link->Linked());
        QTRY_COMPARE(peer.received(0), kHello);
    }

private slots:
    void serverClosesThenReconnect() {
        TLinePeer peer("127.0.0.69");
        TTestWindow w(SettingsFor("127.0.0.69", peer.port()));
        Linked(w, peer);

        const qint64 closedAt = w.clock.elapsed();
        peer.close(0);
        QTRY_COMPARE_WITH_TIMEOUT(w.memo, QStringList{kReconnecting}, 5000);
        const qint64 after = w.memoAt[0] - closedAt;
        QVERIFY2(after >= 1900 && after < 3500, qPrintable(QString::number(after)));

        QTRY_COMPARE(peer.accepted(), 2);
        QTRY_COMPARE(peer.received(1), kHello);
        QTRY_VERIFY(w.link->Linked());
        QVERIFY(!w.BitBtn22 && w.BitBtn23);  // the reconnect leaves the buttons alone
        QVERIFY(!w.ReconnectPending());

        // The new receive thread reads the new connection; the old one was let go.
        peer.send(1, Record("again"));
        QTRY_COMPARE(w.memo, (QStringList{kReconnecting, "again P T"}));
        QCOMPARE(peer.received(1), kHello);
        QCOMPARE(peer.accepted(), 2);
        QVERIFY(w.errors.isEmpty() && w.messages.isEmpty());
    }

    // With the server down the pair "准备重连..." and the error repeats every 2 s until it is back.
    void serverDownRepeats() {
        TLinePeer peer("127.0.0.69");
        TTestWindow w(SettingsFor("127.0.0.69", peer.port()));
        Linked(w, peer);

        peer.stop();
        QTRY_VERIFY_WITH_TIMEOUT(w.memo.size() >= 4, 8000);
        QCOMPARE(w.memo[0], kReconnecting);
        QVERIFY(!w.memo[1].isEmpty() && w.memo[1] != kReconnecting);
        QCOMPARE(w.memo[2], kReconnecting);
        QCOMPARE(w.memo[3], w.memo[1]);
        const qint64 between = w.memoAt[2] - w.memoAt[0];
        QVERIFY2(between >= 1900 && between < 3500, qPrintable(QString::number(between)));
        QVERIFY(w.errors.isEmpty());  // reconnect failures only go to Memo1

        peer.listen();
        QTRY_COMPARE_WITH_TIMEOUT(peer.accepted(), 2, 5000);
        QTRY_COMPARE(peer.received(1), kHello);
        QTRY_VERIFY(w.link->Linked());
        QCOMPARE(w.memo.last(), kReconnecting);  // the successful attempt adds nothing after it
        QVERIFY(!w.BitBtn22 && w.BitBtn23);
    }

    void disconnectStopsReconnect_data() {
        QTest::addColumn<bool>("afterBreak");
        QTest::newRow("while linked") << false;
        QTest::newRow("while a reconnect is pending") << true;
    }
    // A user who asked to disconnect is not reconnected, and the receive thread that ended is not touched.
    void disconnectStopsReconnect() {
        QFETCH(bool, afterBreak);
        TLinePeer peer("127.0.0.69");
        TTestWindow w(SettingsFor("127.0.0.69", peer.port()));
        Linked(w, peer);
        if (afterBreak) {
            peer.close(0);
            QTRY_VERIFY(w.ReconnectPending());
            QTRY_COMPARE(w.link->WorkersRunning(), std::size_t(0));  // the reader has ended
        }

        w.link->Disconnect();
        QVERIFY(w.BitBtn22 && !w.BitBtn23);
        QVERIFY(!w.ReconnectPending());
        if (!afterBreak) QTRY_VERIFY(peer.closedByClient(0));  // stop flag, then close
        QTRY_COMPARE(w.link->WorkersRunning(), std::size_t(0));

        // Every step the workers handed over has run, and none started the timer again: no tick is left
        // to come, so nothing comes back.
        QVERIFY(!w.ReconnectPending());
        QVERIFY(w.memo.isEmpty());
        QCOMPARE(peer.accepted(), 1);
        QVERIFY(!w.link->Linked());

        // "connect" works again afterwards.
        w.link->Connect();
        QTRY_VERIFY(w.link->Linked());
        QTRY_COMPARE(peer.received(1), kHello);
    }
};

QTEST_GUILESS_MAIN(ReconnectTest)
#include "test_reconnect.moc"
