// What vantorctl prints and how it ends: one shape of output for every command, --json, the exit codes, the
// password's sources, option names and their aliases, help, and usage errors that send nothing.
#include <QtTest>

#include <memory>

#include "Ctl.h"
#include "FakeServer.h"
#include "GuiTestBase.h"

using namespace testsupport;

namespace {
// The fake terminal is bound here on port 8090. The help test expects 8090 as the default of
// --port, so commands given only --ip reach it.
const std::string kTerminal = Loopback(81);
const QString kIp = QString::fromStdString(kTerminal);
const QString kNobody = QString::fromStdString(Loopback(89));  // nothing listens there
}  // namespace

// One fake terminal serves the whole run, and each test starts vantorctl through Ctl, then checks
// the exit code, stdout, stderr and, where it matters, the requests that arrived. The _data slots
// fill tables, and Qt Test runs the slot of the same name once per row. The exit codes are kept
// apart throughout: 0 for success, 1 for a refusal by the terminal, 2 for no usable reply, 64 for
// a command line that is wrong before anything is sent.
class OutcomeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;

private slots:
    void initTestCase() { terminal = std::make_unique<FakeServer>(kTerminal, 8090); }
    void cleanupTestCase() { terminal.reset(); }
    // Qt Test calls this before every test function and every data row. The checks that
    // requestCount() is 0 need it, since all rows share one server.
    void init() { terminal->clear(); }

    // One shape of plain output for every command, whatever the window's log would show: the data when
    // there is data, else the message, else nothing; a refusal and a failure on stderr.
    void exitCodes_data() {
        // The values of a row must follow the order and types of these columns, because QFETCH
        // looks them up by name and exact type. The last column is the stdout text for exit code 0
        // and the stderr text otherwise, without its final newline. If it is empty on a failure,
        // the wording is left open.
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("printed");
        QTest::newRow("data on success")
            << QStringList{"getDeviceKey"} << 200 << R"({"success":true,"data":"SN-42"})" << 0 << "SN-42";
        QTest::newRow("message when no data")
            << QStringList{"openDoor"} << 200 << R"({"success": true, "msg": "ok"})" << 0 << "ok";
        // A null data counts as no data, so the message is printed. The Chinese text also checks
        // that UTF-8 passes from the reply to the output unchanged.
        QTest::newRow("message of a msg-mode command")
            << QStringList{"personUpdate"} << 200 << R"({"success":true,"msg":"人员已更新","data":null})" << 0
            << "人员已更新";
        // Data wins over a message when both are there, and a bare number prints as its digits.
        QTest::newRow("data of a command that printed its message")
            << QStringList{"openDoor"} << 200 << R"({"success":true,"msg":"ok","data":4})" << 0 << "4";
        QTest::newRow("data of a command that printed the reply")
            << QStringList{"SetTime"} << 200 << R"({"success":true,"msg":"ok","data":"2026-12-15 19:29:27"})"
            << 0 << "2026-12-15 19:29:27";
        // The object is written anew, not copied: the spaces go, the keys come out sorted (id
        // before name) and the line break in the name stays the two characters \n. The output is
        // therefore a single line whatever the values hold.
        QTest::newRow("object data compact on one line")
            << QStringList{"findPerson"} << 200
            << R"({"success":true,"msg":"ok","data":{"name": "A\nB", "id": "7"}})" << 0
            << R"({"id":"7","name":"A\nB"})";
        // An empty string counts as no data, just as null does. The --imgBase64 value is there
        // because faceCreate without a picture is a usage error.
        QTest::newRow("empty data text: the message")
            << QStringList{"faceCreate", "--imgBase64", "x"} << 200
            << R"({"success":true,"msg":"done","data":""})" << 0 << "done";
        QTest::newRow("neither: nothing")
            << QStringList{"openDoor"} << 200 << R"({"success":true})" << 0 << "";
        // A refusal arrives with HTTP status 200, so the exit code 1 comes from the body, not from
        // the status.
        QTest::newRow("refused") << QStringList{"setConfig"} << 200 << R"({"success":false,"msg":"密码错误"})"
                                 << 1 << "vantorctl: refused: 密码错误";
        // Here success is true, yet result 0 makes it a refusal for this command. With no msg to
        // show, the whole reply is printed compact, its keys sorted.
        QTest::newRow("refused without message: the reply")
            << QStringList{"createPermissions"} << 200 << R"({"success":true,"result":0})" << 1
            << R"(vantorctl: refused: {"result":0,"success":true})";
        QTest::newRow("msg mode refused")
            << QStringList{"personUpdate"} << 200 << R"({"success":false,"msg":"no person"})" << 1
            << "vantorctl: refused: no person";
        // Exit code 2 means that no usable answer came back, as opposed to a clear no from the
        // terminal. This row and the next fix only the prefix and the single line, not the
        // wording.
        QTest::newRow("HTTP error status") << QStringList{"openDoor"} << 404 << "" << 2 << "";
        QTest::newRow("not JSON") << QStringList{"openDoor"} << 200 << "<html>" << 2 << "";
        QTest::newRow("empty body") << QStringList{"openDoor"} << 200 << "" << 2
                                    << "vantorctl: the terminal's reply was empty";
    }
    void exitCodes() {
        QFETCH(QStringList, command);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, exitCode);
        QFETCH(QString, printed);
        // JsonReply is given just the body, so the status is set afterwards; that is how the 404
        // row gets its status.
        ScriptedReply reply = JsonReply(body.toStdString());
        reply.status = status;
        // The reply has to be queued before the command starts, since Ctl returns with the
        // finished run.
        terminal->push(reply);
        const CtlRun run = Ctl(QStringList{"--ip", kIp, "--pass", "12345678"} + command);
        QCOMPARE(run.exitCode, exitCode);
        // Data on stdout; a refusal or failure on stderr only, so that $(vantorctl ...) captures data alone.
        if (exitCode == 0) {
            // Printing nothing means no output at all, not a blank line, so the newline is
            // expected only after text.
            QCOMPARE(run.out, printed.isEmpty() ? QString() : printed + "\n");
            QCOMPARE(run.err, QString());
        } else {
            QCOMPARE(run.out, QString());
            if (!printed.isEmpty()) QCOMPARE(run.err, printed + "\n");
            // This holds for rows with open wording too: one line, with the program's name in
            // front.
            QVERIFY2(run.err.startsWith("vantorctl: ") && run.err.count('\n') == 1, qPrintable(run.err));
        }
    }

    void unreachable() {
        const CtlRun run = Ctl({"--ip", kNobody, "--pass", "x", "openDoor"});
        // A terminal that cannot be reached ends like one whose reply cannot be used, and the
        // message has to name the address that was tried.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(kNobody), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }

    void jsonObject() {
        terminal->push(JsonReply(R"({"success":false,"msg":"busy","data":""})"));
        const CtlRun run = Ctl({"--ip", kIp, "--pass", "p", "--json", "personUpdate", "--name", "A"});
        QCOMPARE(run.exitCode, 1);
        // The object stays on one line, so a script can read the output line by line.
        QCOMPARE(run.outLines().size(), 1);
        const QJsonObject o = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(o["command"].toString(), QString("personUpdate"));
        QCOMPARE(o["target"].toString(), kIp);
        // The default of true makes a missing or non-Boolean ok fail here; with a default of false
        // it would pass unnoticed.
        QCOMPARE(o["ok"].toBool(true), false);
        QCOMPARE(o["exit"].toInt(), 1);
        QCOMPARE(o["reply"].toObject()["msg"].toString(), QString("busy"));  // the whole reply, not only msg
        QCOMPARE(o["error"].toString(), QString("busy"));
        // Only the type is checked, since the time taken differs from run to run.
        QVERIFY(o["duration"].isDouble());

        // Without any reply the object is still printed, so a script reading --json gets an answer
        // in the same form.
        const CtlRun down = Ctl({"--ip", kNobody, "--pass", "p", "--json", "openDoor"});
        const QJsonObject d = QJsonDocument::fromJson(down.out.toUtf8()).object();
        QCOMPARE(down.exitCode, 2);
        // isNull() is false for a key that is absent, so reply has to be present and hold null.
        QVERIFY(d["reply"].isNull());
        QVERIFY(!d["error"].toString().isEmpty());
    }

    // --pass wins over --pass-file and VANTOR_PASS; the file's first line without its line end.
    void passwordSources_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("env");  // VANTOR_PASS, "-" for unset
        QTest::addColumn<QString>("sent");
        // The & and the space would break the query if sent raw. They must arrive as
        // pass=a%26b%20c. The variable is set as well, which shows that the option wins.
        QTest::newRow("option") << QStringList{"--pass", "a&b c"} << "from-env"
                                << "a&b c";
        QTest::newRow("environment") << QStringList{} << "from-env"
                                     << "from-env";
        // A variable that is set but empty is a password of no characters and the request goes
        // out, whereas an unset one ends with exit code 64 in noPasswordAtAll.
        QTest::newRow("empty environment") << QStringList{} << ""
                                           << "";
        // The @ stands for the temporary file, whose name is known only once the test runs.
        QTest::newRow("file") << QStringList{"--pass-file", "@"} << "from-env"
                              << "file pass";
    }
    void passwordSources() {
        QFETCH(QStringList, args);
        QFETCH(QString, env);
        QFETCH(QString, sent);
        // Closing keeps the file on disk, so vantorctl can open it by name; it is removed when
        // this object goes out of scope at the end of the row.
        QTemporaryFile file;
        QVERIFY(file.open());
        // Both characters of the CRLF have to go while the space inside stays, so the request
        // carries file%20pass. The second line must not be sent.
        file.write("file pass\r\nsecond line\n");
        file.close();
        for (QString& a : args)
            if (a == "@") a = file.fileName();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // A variable set on the machine running the tests would otherwise decide the result.
        e.remove("VANTOR_PASS");
        if (env != "-") e.insert("VANTOR_PASS", env);
        // No reply is pushed for these rows, so exit code 0 relies on what FakeServer answers by
        // itself.
        const CtlRun run = Ctl(QStringList{"--ip", kIp} + args + QStringList{"getDeviceKey"}, e);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(terminal->waitForRequests(1));
        QCOMPARE(QString::fromStdString(terminal->last().target),
                 "/getDeviceKey?pass=" + QString(QUrl::toPercentEncoding(sent)));
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("told");  // a piece of what stderr says
        // With a valid address and password in front, a row built on this can fail only for the
        // mistake it adds.
        const QStringList base{"--ip", kIp, "--pass", "p"};
        QTest::newRow("unknown command") << base + QStringList{"setconfg"} << "did you mean 'setConfig'?";
        QTest::newRow("unknown option")
            << base + QStringList{"setConfig", "--identifyScore", "85"} << "did you mean '--identifyScores'?";
        QTest::newRow("not a whole number") << base + QStringList{"setConfig", "--identifyScores", "8x"}
                                            << "--identifyScores: '8x' is not a whole number";
        // 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit number can hold. It must
        // be refused, not wrapped round to 0.
        QTest::newRow("beyond 32 bits")
            << base + QStringList{"findRecords", "--length", "4294967296"} << "--length: '4294967296'";
        QTest::newRow("not a Boolean")
            << base + QStringList{"setConfig", "--isReboot", "maybe"} << "--isReboot";
        QTest::newRow("no address") << QStringList{"--pass", "p", "openDoor"} << "--ip";
        QTest::newRow("no command") << base << "a command is needed";
        QTest::newRow("required option") << base + QStringList{"setPassword"} << "--newPass";
        // Giving both options is an error in itself.
        QTest::newRow("two passwords")
            << QStringList{"--ip", kIp, "--pass", "p", "--pass-file", "f", "openDoor"} << "--pass";
        QTest::newRow("no picture") << base + QStringList{"faceCreate"} << "--picture FILE or --imgBase64";
        QTest::newRow("picture missing")
            << base + QStringList{"changeLogo", "--picture", "/nonexistent/logo.jpg"}
            << "--picture: cannot open";
        // The name's ending is what is refused here, while the .jpg in the row above passes that
        // check and fails on opening.
        QTest::newRow("picture of another kind")
            << base + QStringList{"changeLogo", "--picture", "logo.png"} << "neither .jpg, .jpeg nor .bmp";
        // Addresses that are none go neither into a URL nor to the resolver.
        QTest::newRow("no such IPv4 address") << QStringList{"--ip", "300.1.1.1", "--pass", "p", "openDoor"}
                                              << "--ip: '300.1.1.1' is not an IP address or host name";
        // Some parsers read a number with a leading zero as octal, so the address is refused and
        // the plain decimal form is offered.
        QTest::newRow("leading zero")
            << QStringList{"--ip", "127.0.0.081", "--pass", "p", "openDoor"} << "did you mean '127.0.0.81'?";
        // The suggestion drops the scheme and the final slash and keeps the bare address.
        QTest::newRow("a URL") << QStringList{"--ip", "http://127.0.0.81/", "--pass", "p", "openDoor"}
                               << "did you mean '127.0.0.81'?";
        // An underscore is not allowed in a host name.
        QTest::newRow("no host name")
            << QStringList{"--ip", "gate_1", "--pass", "p", "openDoor"} << "'gate_1'";
        // What deletes or redirects runs on values given, not on the window's defaults by accident.
        QTest::newRow("delete without its key") << base + QStringList{"deletePerson"} << "give --personId";
        QTest::newRow("records without a moment")
            << base + QStringList{"deleteRecordsByUnixTime"} << "give --unixTime";
        QTest::newRow("callback without address")
            << base + QStringList{"setIdentifyCallBack"} << "give --callbackUrl";
        // Giving one network setting calls for the rest: the message lists the three still
        // missing, or --defaults to accept the preset ones.
        QTest::newRow("network half given") << base + QStringList{"setNetInfo", "--isDHCPMod", "1"}
                                            << "give --gateway, --subnetMask, --DNS (or --defaults";
        // Where the terminal is and how long a reply may take.
        QTest::newRow("port twice") << QStringList{"--ip",   kIp + ":8090", "--port",  "8090",
                                                   "--pass", "p",           "openDoor"}
                                    << "names the port already";
        // 65536 is one above the highest port, 65535; the --port row below tries the other end
        // with 0.
        QTest::newRow("no such port")
            << QStringList{"--ip", kIp + ":65536", "--pass", "p", "openDoor"} << "the port must be a number";
        QTest::newRow("--port not a port") << base + QStringList{"--port", "0", "openDoor"} << "--port: '0'";
        QTest::newRow("time-out not a number")
            << base + QStringList{"--timeout", "soon", "openDoor"} << "--timeout: 'soon' is not a number";
        QTest::newRow("no time at all")
            << base + QStringList{"--timeout", "0", "openDoor"} << "--timeout: '0'";
        // listen waits for callers instead of contacting a terminal, so even a valid --ip is
        // refused.
        QTest::newRow("listen with a terminal's option")
            << QStringList{"--ip", kIp, "listen"} << "listen takes none of the terminal's options: --ip";
        QTest::newRow("help of no command")
            << QStringList{"help", "setconfg"} << "no command 'setconfg'; did you mean 'setConfig'?";
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, told);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Rows without --pass must not pick up a password from the tester's own environment.
        e.remove("VANTOR_PASS");
        const CtlRun run = Ctl(args, e);
        QCOMPARE(run.exitCode, 64);
        QVERIFY2(run.err.contains(told), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        // Each mistake must be found before the first request. The size_t(0) is needed because
        // QCOMPARE wants both sides of the same type.
        QCOMPARE(terminal->requestCount(), size_t(0));
    }

    // --dry-run shows what would leave, password masked, and sends nothing; for every kind of command.
    void dryRun_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("shown");
        // All three password fields are masked, including the new one. The mask is six asterisks
        // for an eight-character password, so it does not give away the length.
        QTest::newRow("form") << QStringList{"setPassword", "--newPass", "87654321"}
                              << QStringList{"POST /setPassWord HTTP/1.1\r\n", "Host: " + kIp + ":8090\r\n",
                                             "\r\n\r\npass=******&oldPass=******&newPass=******\n"};
        // In a GET the password travels in the URL, so the mask has to cover the request line as
        // well.
        QTest::newRow("query") << QStringList{"getDeviceKey"}
                               << QStringList{"GET /getDeviceKey?pass=****** HTTP/1.1\r\n"};
        // Without --defaults this command ends as a usage error. With it, the preset id 10001 is
        // used, the same one its help shows.
        QTest::newRow("destructive with defaults")
            << QStringList{"deletePerson", "--defaults"} << QStringList{"id=10001"};
        // The path of the URL is split at its last slash: /record/20240101 goes to CWD and 1.jpg
        // to RETR.
        QTest::newRow("FTP") << QStringList{"DownloadImg", "--ftpUrl", "ftp://x/record/20240101/1.jpg"}
                             << QStringList{"CWD /record/20240101\r\n", "RETR 1.jpg\r\n"};
    }
    void dryRun() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, shown);
        const CtlRun run = Ctl(QStringList{"--ip", kIp, "--pass", "12345678", "--dry-run"} + args);
        QCOMPARE(run.exitCode, 0);
        for (const QString& piece : shown) QVERIFY2(run.out.contains(piece), qPrintable(run.out));
        // The masks above could be present while the password also shows elsewhere, so the whole
        // output is searched for it.
        QVERIFY(!run.out.contains("12345678"));
        QCOMPARE(terminal->requestCount(), size_t(0));
        // A dry run of the download must not leave a file in the working directory either.
        QVERIFY(!QFile::exists("1.jpg"));
    }

    // One option name for one thing across the commands; the catalog's own spelling still works.
    void optionAliases_data() {
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<QStringList>("alias");
        QTest::addColumn<QString>("sent");
        QTest::newRow("person") << QStringList{"deletePerson", "--personId", "7"}
                                << QStringList{"deletePerson", "--id", "7"} << "id=7";
        // The person goes out as JSON inside a form field, so the piece looked for is "id":"7"
        // percent-encoded, with the 7 as text.
        QTest::newRow("person of a new person")
            << QStringList{"personCreate", "--personId", "7"} << QStringList{"personCreate", "--id", "7"}
            << "%22id%22%3A%227%22";
        // Both spellings lead to the same field, personId, in the request; the catalog's spelling
        // is only an option name.
        QTest::newRow("person of records") << QStringList{"findRecords", "--personId", "7"}
                                           << QStringList{"findRecords", "--persongId", "7"} << "personId=7";
        QTest::newRow("face") << QStringList{"deleteFace", "--faceId", "7"}
                              << QStringList{"deleteFace", "--faceid", "7"} << "faceId=7";
        // --defaults fills in the other network settings, which would otherwise be demanded, and
        // the given gateway replaces the preset one.
        QTest::newRow("gateway") << QStringList{"setNetInfo", "--defaults", "--gateway", "10.0.0.9"}
                                 << QStringList{"setNetInfo", "--defaults", "--geteway", "10.0.0.9"}
                                 << "gateway=10.0.0.9";
    }
    void optionAliases() {
        QFETCH(QStringList, named);
        QFETCH(QStringList, alias);
        QFETCH(QString, sent);
        const QStringList base{"--ip", kIp, "--pass", "p", "--dry-run"};
        const CtlRun a = Ctl(base + named), b = Ctl(base + alias);
        QCOMPARE(a.exitCode, 0);
        QCOMPARE(b.exitCode, 0);
        QVERIFY2(a.out.contains(sent), qPrintable(a.out));
        // Equal output alone would also hold if both names were ignored, which is why the check
        // above looks for the value first.
        QCOMPARE(b.out, a.out);
    }

    void noPasswordAtAll() {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("VANTOR_PASS");
        const CtlRun run = Ctl({"--ip", kIp, "openDoor"}, e);
        // With no source for the password the command stops as a usage error instead of sending an
        // empty one, and the message names the variable that could supply it.
        QCOMPARE(run.exitCode, 64);
        QVERIFY(run.err.contains("VANTOR_PASS"));
    }

    void helpAndVersion() {
        // Neither an address nor a password is given: help and version must work without them.
        const CtlRun help = Ctl({"setConfig", "--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("--identifyScores INT=80"));
        const CtlRun version = Ctl({"--version"});
        QCOMPARE(version.exitCode, 0);
        // The anchors make this the entire output: the name, three numbers and one newline.
        QVERIFY(QRegularExpression("^vantorctl \\d+\\.\\d+\\.\\d+\\n$").match(version.out).hasMatch());
    }

    // "help COMMAND" is "COMMAND --help", at every level; each help shows what applies there.
    void helpCommand_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("notShown");
        // With no words, the comparison is between a plain help and a plain --help.
        QTest::newRow("the program") << QStringList{} << QStringList{"--ip HOST[:PORT]",
                                                                     "--timeout SECONDS",
                                                                     "--port PORT=8090",
                                                                     "--ftp-port PORT=8010",
                                                                     "Exit status: 0 success",
                                                                     "Environment:\n  VANTOR_PASS",
                                                                     "vantorctl: refused: MESSAGE"}
                                     << QStringList{};
        QTest::newRow("a command") << QStringList{"deletePerson"}
                                   << QStringList{"--personId,--id TEXT=10001", "--ip HOST[:PORT]"}
                                   << QStringList{"Environment:"};
        // batch takes its terminals from --targets, so --ip must vanish from the help of a command
        // used under it.
        QTest::newRow("a command of batch")
            << QStringList{"batch", "getDeviceKey"}
            << QStringList{"Usage: vantorctl batch getDeviceKey", "--targets"} << QStringList{"--ip"};
        // listen has a --port of its own with the default 9901, and none of the options for
        // talking to a terminal may show up.
        QTest::newRow("listen") << QStringList{"listen"} << QStringList{"--bind ADDRESS", "--port UINT=9901"}
                                << QStringList{"--ip",      "--pass", "VANTOR_PASS",
                                               "--timeout", "--json", "refused"};
        QTest::newRow("help") << QStringList{"help"} << QStringList{"COMMAND"} << QStringList{};
    }
    void helpCommand() {
        QFETCH(QStringList, words);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, notShown);
        const CtlRun asked = Ctl(QStringList{"help"} + words);
        // The flag goes after all the words, so for batch getDeviceKey it belongs to the inner
        // command.
        const CtlRun flag = Ctl(words + QStringList{"--help"});
        QCOMPARE(asked.exitCode, 0);
        QCOMPARE(flag.exitCode, 0);
        // The two forms must agree to the last character, so the searches below need to look at
        // only one of them.
        QCOMPARE(asked.out, flag.out);
        QCOMPARE(asked.err, QString());
        for (const QString& piece : shown)
            QVERIFY2(asked.out.contains(piece), qPrintable(piece + "\n" + asked.out));
        for (const QString& piece : notShown)
            QVERIFY2(!asked.out.contains(piece), qPrintable(piece + "\n" + asked.out));
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the code moc generates for it has to be
// included after the class; without it the program does not link.
QTEST_MAIN(OutcomeTest)
#include "test_outcomes.moc"
