// Picture downloads against a real FTP server in active mode: directories, failures, and what is left
// on disk after each.
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

#include "FtpFixture.h"
#include "RawPeer.h"
#include "client/Vantor.h"

using testsupport::FtpFixture;
using testsupport::RawPeer;

namespace {

const std::string kServer = "127.0.0.11";
const std::string kNobody = "127.0.0.19";    // nothing listens here
const std::string kSilent = "127.0.0.13";    // greets, then says nothing more
const std::string kScripted = "127.0.0.14";  // a bare FTP dialogue, its data sent by the test

QByteArray Picture(int size, char seed) {
    // Line ends and NULs inside, so any text-mode conversion shows.
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((i * 7 + seed) % 256);
    bytes.replace(10, 4, "\r\n\n\0", 4);
    return bytes;
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An FTP service with just what one active-mode download needs. The data connection of RETR gets `send`,
// which returns whether the transfer ended well (226) or broke off (426).
RawPeer::Script ScriptedFtp(std::function<bool(RawPeer::Socket& data)> send) {
    return [send](RawPeer::Socket& control, int) {
        namespace asio = boost::asio;
        asio::streambuf in;
        boost::asio::ip::tcp::endpoint offered;
        const auto reply = [&](const std::string& line) { return RawPeer::Write(control, line + "\r\n"); };
        if (!reply("220 ready")) return;
        for (;;) {
            boost::system::error_code ec;
            asio::read_until(control, in, "\r\n", ec);
            if (ec) return;
            std::string line;
            std::getline(std::istream(&in), line);
            line.pop_back();  // the CR
            const std::string verb = line.substr(0, line.find(' '));
            bool ok = true;
            if (verb == "USER") {
                ok = reply("331 any password");
            } else if (verb == "PASS") {
                ok = reply("230 logged in");
            } else if (verb == "PWD") {
                ok = reply("257 \"/\"");
            } else if (verb == "TYPE") {
                ok = reply("200 binary");
            } else if (verb == "EPRT") {  // EPRT |1|address|port|
                const QStringList parts = QString::fromStdString(line.substr(5)).split('|');
                offered = {asio::ip::make_address(parts.value(2).toStdString()), parts.value(3).toUShort()};
                ok = reply("200 port taken");
            } else if (verb == "RETR") {
                if (!reply("150 sending")) return;
                RawPeer::Socket data(control.get_executor());
                data.connect(offered, ec);
                const bool whole = !ec && send(data);
                data.close(ec);
                ok = reply(whole ? "226 done" : "426 broken off");
            } else if (verb == "QUIT") {
                reply("221 bye");
                return;
            } else {
                ok = reply("502 not here");
            }
            if (!ok) return;
        }
    };
}

QStringList WithVerb(const QStringList& lines, const QString& verb) {
    QStringList out;
    for (const QString& l : lines)
        if (l == verb || l.startsWith(verb + ' ')) out << l;
    return out;
}

}  // namespace

class FtpTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FtpFixture> ftp;
    std::unique_ptr<QTemporaryDir> work;
    TVantor client;

    QString dest(const char* name = "pic.jpg") const { return work->filePath(name); }
    // Only what is left of the download in the destination folder.
    QStringList destFolder() const { return QDir(work->path()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase() {
        ftp = std::make_unique<FtpFixture>(kServer);
        ftp->addFile("record/day/a.jpg", Picture(100000, 1));
        ftp->addFile("top.jpg", Picture(3000, 2));
        ftp->addFile("record/broken.jpg", Picture(300000, 3));
    }
    void init() {
        work = std::make_unique<QTemporaryDir>();
        ftp->clearCommands();
        client.Offline_initialize(kServer, "pw");
        client.rltMsg = "earlier outcome";
    }

    // The host and port in the URL play no part; its directory decides the change of directory.
    void downloads_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("served");
        QTest::addColumn<QStringList>("cwds");
        QTest::newRow("record folder, other host in URL")
            << "ftp://10.0.0.9:21/record/day/a.jpg"
            << "a.jpg"
            << "record/day/a.jpg" << QStringList{"CWD /record/day"};
        QTest::newRow("no directory piece: stays in the login directory") << "ftp://10.0.0.9:21/top.jpg"
                                                                          << "top.jpg"
                                                                          << "top.jpg" << QStringList{};
        QTest::newRow("file name only") << "top.jpg"
                                        << "top.jpg"
                                        << "top.jpg" << QStringList{};
        QTest::newRow("server already in the directory") << "ftp://h:1//top.jpg"
                                                         << "top.jpg"
                                                         << "top.jpg" << QStringList{};
    }
    void downloads() {
        QFETCH(QString, url);
        QFETCH(QString, file);
        QFETCH(QString, served);
        QFETCH(QStringList, cwds);
        QVERIFY2(client.Offline_DownloadImg(url.toStdString(), file.toStdString(), dest().toStdString()),
                 client.rltMsg.c_str());
        QCOMPARE(ReadFile(dest()), ReadFile(ftp->root() + "/" + served));
        QCOMPARE(QString::fromStdString(client.rltMsg), QString("earlier outcome"));
        QCOMPARE(destFolder(), QStringList{"pic.jpg"});

        QVERIFY(ftp->waitForCommand("QUIT"));
        const QStringList cmds = ftp->commands();
        QCOMPARE(WithVerb(cmds, "USER"), QStringList{"USER anonymous"});
        QCOMPARE(WithVerb(cmds, "PASS"), QStringList{"PASS "});
        QCOMPARE(WithVerb(cmds, "CWD"), cwds);
        QCOMPARE(WithVerb(cmds, "TYPE"), QStringList{"TYPE I"});
        QCOMPARE(WithVerb(cmds, "RETR"), QStringList{"RETR " + file});
        // Active mode: the console offers the data port and never asks for a passive one.
        QCOMPARE(WithVerb(cmds, "EPRT").size() + WithVerb(cmds, "PORT").size(), 1);
        QVERIFY(WithVerb(cmds, "PASV").isEmpty() && WithVerb(cmds, "EPSV").isEmpty());
        QCOMPARE(cmds.last(), QString("QUIT"));
    }

    void replacesAnEarlierFileAndLogsInEachTime() {
        QFile old(dest());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500000, 'x'));  // longer than the picture: nothing of it may remain
        old.close();
        for (int i = 0; i < 2; ++i)
            QVERIFY2(client.Offline_DownloadImg("ftp://h/top.jpg", "top.jpg", dest().toStdString()),
                     client.rltMsg.c_str());
        QCOMPARE(ReadFile(dest()), ReadFile(ftp->root() + "/top.jpg"));
        QVERIFY(ftp->waitForCommand("QUIT", 2));
        QCOMPARE(WithVerb(ftp->commands(), "USER").size(), 2);
    }

    // A downloaded picture gets the mode of a plain new file under the umask; a picture it replaces keeps
    // its own mode.
    void fileModes() {
        const mode_t old = ::umask(022);
        QVERIFY2(client.Offline_DownloadImg("ftp://h/top.jpg", "top.jpg", dest("new.jpg").toStdString()),
                 client.rltMsg.c_str());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(dest("new.jpg")).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0644);
        QVERIFY(::chmod(QFile::encodeName(dest("new.jpg")).constData(), 0640) == 0);
        QVERIFY2(client.Offline_DownloadImg("ftp://h/top.jpg", "top.jpg", dest("new.jpg").toStdString()),
                 client.rltMsg.c_str());
        QCOMPARE(::stat(QFile::encodeName(dest("new.jpg")).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0640);
        ::umask(old);
    }

    // Every failure: False, a readable message, the earlier picture of that name untouched, no
    // partial file beside it.
    void failures_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("mentions");  // what the message must name
        QTest::addColumn<bool>("connects");
        const QString server = QString::fromStdString(kServer);
        QTest::newRow("missing file") << server << "ftp://h/record/day/none.jpg"
                                      << "none.jpg"
                                      << "550" << true;
        QTest::newRow("missing directory") << server << "ftp://h/nowhere/a.jpg"
                                           << "a.jpg"
                                           << "550" << true;
        QTest::newRow("transfer broken by the server") << server << "ftp://h/record/broken.jpg"
                                                       << "broken.jpg"
                                                       << "426" << true;
        QTest::newRow("connection refused") << QString::fromStdString(kNobody) << "ftp://h/record/day/a.jpg"
                                            << "a.jpg" << QString::fromStdString(kNobody) << false;
    }
    void failures() {
        QFETCH(QString, host);
        QFETCH(QString, url);
        QFETCH(QString, file);
        QFETCH(QString, mentions);
        QFETCH(bool, connects);
        const QByteArray earlier = "an earlier picture";
        QFile old(dest());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(earlier);
        old.close();

        client.Offline_initialize(host.toStdString(), "pw");
        QVERIFY(!client.Offline_DownloadImg(url.toStdString(), file.toStdString(), dest().toStdString()));
        QVERIFY2(QString::fromStdString(client.rltMsg).contains(mentions), client.rltMsg.c_str());
        QCOMPARE(ReadFile(dest()), earlier);
        QCOMPARE(destFolder(), QStringList{"pic.jpg"});
        // The session still ends politely whenever there is one.
        if (connects) {
            QVERIFY(ftp->waitForCommand("QUIT"));
            QCOMPARE(ftp->commands().last(), QString("QUIT"));
        } else {
            QVERIFY(ftp->commands().isEmpty());
        }
    }

    // A server that greets and then falls silent: the read time-out ends the download, or an abort from
    // another thread (the window closing) ends it sooner.
    void silentServer_data() {
        QTest::addColumn<int>("readTimeoutMs");
        QTest::addColumn<int>("abortAfterMs");  // -1: nobody aborts
        QTest::addColumn<QString>("message");
        QTest::newRow("read time-out") << 300 << -1 << "Read timed out.";
        QTest::newRow("aborted") << 600000 << 300 << "Operation aborted";
    }
    void silentServer() {
        QFETCH(int, readTimeoutMs);
        QFETCH(int, abortAfterMs);
        QFETCH(QString, message);
        RawPeer peer(kSilent, 0, [](RawPeer::Socket& socket, int) {
            if (!RawPeer::Write(socket, "220 hello\r\n")) return;
            char sink[256];
            boost::system::error_code ec;
            while (!ec) socket.read_some(boost::asio::buffer(sink), ec);  // until the client goes
        });
        TVantor silent;
        silent.Offline_initialize(kSilent, "pw");
        silent.IdFTP->Port = peer.port();
        silent.IdFTP->ReadTimeout = readTimeoutMs;
        std::thread aborter;
        if (abortAfterMs >= 0)
            aborter = std::thread([&silent, abortAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(abortAfterMs));
                silent.IdFTP->Abort();
            });
        const bool ok = silent.Offline_DownloadImg("ftp://h/top.jpg", "top.jpg", dest().toStdString());
        if (aborter.joinable()) aborter.join();
        QVERIFY(!ok);
        QCOMPARE(QString::fromStdString(silent.rltMsg), message);
        QVERIFY(destFolder().isEmpty());
    }

    // A picture beyond the bound is refused and none of it kept, however the server goes on; one of
    // exactly the bound's size is whole.
    void sizeBound_data() {
        QTest::addColumn<qint64>("sent");  // -1: without end
        QTest::addColumn<bool>("kept");
        QTest::newRow("at the bound") << qint64(1 << 20) << true;
        QTest::newRow("one byte over") << qint64((1 << 20) + 1) << false;
        QTest::newRow("without end") << qint64(-1) << false;
    }
    void sizeBound() {
        QFETCH(qint64, sent);
        QFETCH(bool, kept);
        const QByteArray chunk = Picture(65536, 5);
        RawPeer peer(kScripted, 0, ScriptedFtp([&](RawPeer::Socket& data) {
                         // Without end means: until the client stops reading, or far past any bound here.
                         qint64 left = sent < 0 ? qint64(64) << 20 : sent;
                         while (left > 0) {
                             const qint64 n = std::min<qint64>(left, chunk.size());
                             if (!RawPeer::Write(data, chunk.left(n).toStdString())) return false;
                             left -= n;
                         }
                         return sent >= 0;
                     }));
        QFile old(dest());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier picture");
        old.close();
        TVantor c;
        c.Offline_initialize(kScripted, "pw");
        c.IdFTP->Port = peer.port();
        c.IdFTP->MaxReplyBytes = 1 << 20;
        const bool ok = c.Offline_DownloadImg("ftp://h/top.jpg", "top.jpg", dest().toStdString());
        QCOMPARE(destFolder(), QStringList{"pic.jpg"});
        if (kept) {
            QVERIFY2(ok, c.rltMsg.c_str());
            QCOMPARE(QFileInfo(dest()).size(), sent);
        } else {
            QVERIFY(!ok);
            QCOMPARE(QString::fromStdString(c.rltMsg), QString("Reply refused: larger than 1 MB."));
            QCOMPARE(ReadFile(dest()), QByteArray("an earlier picture"));
        }
    }

    // The file system takes no more bytes (here the process's file size limit, as a full disk would): the
    // system's reason, the earlier picture untouched, nothing partial beside it.
    void writeFailureTellsTheSystemsReason() {
        QFile old(dest());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier picture");
        old.close();
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit before = limit;
        limit.rlim_cur = 32 * 1024;  // the picture is 100000 bytes
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const bool ok = client.Offline_DownloadImg("ftp://h/record/day/a.jpg", "a.jpg", dest().toStdString());
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, handler);
        QVERIFY(!ok);
        QCOMPARE(QString::fromStdString(client.rltMsg),
                 "无法写入文件 " + dest() + ": " + QString::fromLocal8Bit(std::strerror(EFBIG)));
        QCOMPARE(ReadFile(dest()), QByteArray("an earlier picture"));
        QCOMPARE(destFolder(), QStringList{"pic.jpg"});
    }

    // A picture that trickles in at 2 bytes a second, never silent for the read time-out: the read time-out
    // ends it all the same, and nothing of it is kept.
    void tricklingPicture() {
        RawPeer peer(
            kScripted, 0, ScriptedFtp([](RawPeer::Socket& data) {
                for (int i = 0; i < 40; ++i) {  // 20 s, ten read time-outs
                    if (!RawPeer::Write(data, "x")) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its pace, not a sync
                }
                return true;
            }));
        TVantor c;
        c.Offline_initialize(kScripted, "pw");
        c.IdFTP->Port = peer.port();
        c.IdFTP->ReadTimeout = 2000;
        QVERIFY(!c.Offline_DownloadImg("ftp://h/top.jpg", "top.jpg", dest().toStdString()));
        QCOMPARE(QString::fromStdString(c.rltMsg), QString("Read timed out."));
        QVERIFY(destFolder().isEmpty());
    }

    void failureLeavesNoFileWhereThereWasNone() {
        QVERIFY(!client.Offline_DownloadImg("ftp://h/record/broken.jpg", "broken.jpg", dest().toStdString()));
        QVERIFY(destFolder().isEmpty());
    }

    // Nowhere to put the picture: refused before the server is bothered.
    void unwritableDestination() {
        const std::string target = work->filePath("no such folder/pic.jpg").toStdString();
        QVERIFY(!client.Offline_DownloadImg("ftp://h/top.jpg", "top.jpg", target));
        QVERIFY2(client.rltMsg.find("no such folder/pic.jpg") != std::string::npos, client.rltMsg.c_str());
        QVERIFY(ftp->commands().isEmpty());
    }

    // A name that could end an FTP command line is refused before anything reaches the server.
    void refusesCommandBreakingNames_data() {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("CR LF in directory")
            << QByteArray("ftp://h/rec\r\nDELE top.jpg/a.jpg") << QByteArray("a.jpg");
        QTest::newRow("LF in file name") << QByteArray("ftp://h/a.jpg") << QByteArray("a.jpg\nDELE top.jpg");
        QTest::newRow("CR in file name") << QByteArray("ftp://h/a.jpg") << QByteArray("a.jpg\rDELE top.jpg");
        QTest::newRow("NUL in file name") << QByteArray("ftp://h/a.jpg") << QByteArray("top.jpg\0x", 9);
        QTest::newRow("NUL in directory") << QByteArray("ftp://h/re\0c/a.jpg", 18) << QByteArray("a.jpg");
    }
    void refusesCommandBreakingNames() {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, file);
        QVERIFY(!client.Offline_DownloadImg(url.toStdString(), file.toStdString(), dest().toStdString()));
        QVERIFY(client.rltMsg != "earlier outcome" && !client.rltMsg.empty());
        QVERIFY(!QFile::exists(dest()));
        // A download that follows still works and is the first thing the server sees.
        QVERIFY(client.Offline_DownloadImg("ftp://h/top.jpg", "top.jpg", dest().toStdString()));
        QVERIFY(ftp->waitForCommand("QUIT"));
        QCOMPARE(ftp->commands().first(), QString("USER anonymous"));
        QCOMPARE(WithVerb(ftp->commands(), "USER").size(), 1);
        QVERIFY(QFile::exists(ftp->root() + "/top.jpg"));
    }
};

QTEST_GUILESS_MAIN(FtpTest)
#include "test_ftp.moc"
