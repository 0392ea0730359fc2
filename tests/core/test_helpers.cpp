// Time conversions, compact JSON text, member readers, field list, encoders, Base64 and MD5.
#include <QtTest>

#include <cstdlib>

#include "core/Codec.h"
#include "core/Fields.h"
#include "core/JsonText.h"
#include "core/Text.h"
#include "core/TimeConv.h"

using namespace vantor;

// Checks the core helpers against fixed inputs and expected results, mostly as tables. Qt Test
// runs a slot whose name ends in _data first, then calls the slot of the same name once per row,
// which reads the columns by name through QFETCH. The slots keep no members, so their order does
// not matter; the one process-wide state changed here is the TZ variable. Several results are
// checked along a second path, such as parsing followed by CompactJson, or a field list against an
// array of form fields.
class HelpersTest : public QObject {
    Q_OBJECT
private slots:
    // Expected texts are UTC plus a fixed eight hours, so 0 ms reads as 08:00 on the first day.
    void unixMsToDateTime_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero is the base") << qint64(0) << "1970-01-01 08:00:00.000";
        QTest::newRow("2017 record") << qint64(1505802056324) << "2017-09-19 14:20:56.324";
        // -28800000 is minus eight hours (8 * 3600 * 1000), which cancels the offset and lands on
        // midnight. One millisecond less must borrow from the day before and give .999; rounding
        // toward zero would leave it at 00:00:00.
        QTest::newRow("negative") << qint64(-28800000) << "1970-01-01 00:00:00.000";
        QTest::newRow("before 1970") << qint64(-28800001) << "1969-12-31 23:59:59.999";
    }
    void unixMsToDateTime() {
        QFETCH(qint64, ms);
        QFETCH(QString, expected);
        const auto t = UnixMsToDateTime(ms);
        // The milliseconds come from the split parts and the rest from FormatDateTime, so the
        // first comparison covers both. The second then requires FormatDateTimeMs to give the same
        // text in one call.
        const auto p = SplitDateTime(t);
        const QString text = QString::fromStdString(FormatDateTime(t)) + QString::asprintf(".%03d", p.msec);
        QCOMPARE(text, expected);
        QCOMPARE(QString::fromStdString(FormatDateTimeMs(t)), expected);
    }

    void dateTimeToUnixMs() {
        QCOMPARE(DateTimeToUnixMs(MakeDateTime(2017, 9, 19, 14, 20, 56, 324)), qint64(1505802056324));
        // Midnight in the +8 clock is eight hours before the Unix base, yet the result is
        // +28800000: the sign is dropped. 16:00 on the same day is just as far from 08:00 on the
        // other side, so times before the base do not survive a round trip.
        QCOMPARE(DateTimeToUnixMs(MakeDateTime(1970, 1, 1, 0, 0, 0)),
                 qint64(28800000));  // distance, positive
        QCOMPARE(DateTimeToUnixMs(MakeDateTime(1970, 1, 1, 8, 0, 0)), qint64(0));
        // The round trip holds for values from zero up, hence no negative ones here. The last
        // value is the start of 2100 in UTC, whose second count no longer fits a signed 32-bit
        // integer.
        for (qint64 ms : {qint64(1), qint64(1700000000123), qint64(4102444800000)})
            QCOMPARE(DateTimeToUnixMs(UnixMsToDateTime(ms)), ms);
    }

    // The machine's zone never enters either conversion.
    void conversionsIgnoreTimeZone() {
        const char* old = std::getenv("TZ");
        // The text is copied because setenv may invalidate the pointer getenv returned. The
        // pointer itself is still tested later, to tell an unset TZ from an empty one.
        const std::string saved = old ? old : "";
        for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata"}) {
            setenv("TZ", tz, 1);
            // tzset makes the C library take up the new TZ value, so a conversion that went
            // through local time would show different hours in each round.
            tzset();
            QCOMPARE(QString::fromStdString(FormatDateTime(UnixMsToDateTime(1505802056324))),
                     QString("2017-09-19 14:20:56"));
            QCOMPARE(DateTimeToUnixMs(MakeDateTime(2017, 9, 19, 14, 20, 56, 324)), qint64(1505802056324));
        }
        // An unset variable must be removed again, since an empty TZ does not mean the same to the
        // C library as none at all.
        if (old)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    void nowLocalIsTheWallClock() {
        // The reading under test is taken between two Qt readings and must fall inside them. Qt
        // builds the value from the split parts as local time, so a shift by the zone offset would
        // fail as well.
        const auto before = QDateTime::currentDateTime();
        const auto now = NowLocal();
        const auto after = QDateTime::currentDateTime();
        const auto p = SplitDateTime(now);
        const QDateTime got(QDate(p.year, int(p.month), int(p.day)),
                            QTime(p.hour, p.minute, p.second, p.msec));
        // One millisecond of slack at each end allows for two clocks that cut or round to
        // milliseconds differently.
        QVERIFY(got >= before.addMSecs(-1) && got <= after.addMSecs(1));
    }

    void compactJson_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // The writer drops the blanks and sorts members by name, whatever order they came in.
        QTest::newRow("blanks and order") << QByteArray(R"({"success": true, "msg": "ok", "data": "x"})")
                                          << QByteArray(R"({"data":"x","msg":"ok","success":true})");
        // The order is by character code, not by alphabet: "I" (0x49) comes before "a" (0x61), so
        // "ID" leads and "id" ends the object.
        QTest::newRow("ID before id") << QByteArray(R"({"id":1,"ID":2,"appId":3,"data":4})")
                                      << QByteArray(R"({"ID":2,"appId":3,"data":4,"id":1})");
        // U+FF21 (BMP, above the surrogates) sorts after U+1F600 in UTF-16 but before it in code points.
        QTest::newRow("non-BMP names") << QByteArray("{\"\xEF\xBC\xA1\":1,\"\xF0\x9F\x98\x80\":2}")
                                       << QByteArray("{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBC\xA1\":1}");
        // Sorting applies at every level shown, including an object within an array, while array
        // elements keep their positions.
        QTest::newRow("nested order") << QByteArray(R"({"b":[{"z":1,"a":null}],"a":{"y":false,"x":-3}})")
                                      << QByteArray(R"({"a":{"x":-3,"y":false},"b":[{"a":null,"z":1}]})");
        QTest::newRow("escapes") << QByteArray("{\"s\":\"q\\\"b\\\\s/ \\r\\n\\t\\u0000\\u4e2d\"}")
                                 << QByteArray("{\"s\":\"q\\\"b\\\\s/ \r\n\t\\u0000\xE4\xB8\xAD\"}");
        // Numbers keep their kind: 1 does not turn into 1.0, nor 1.5 into an integer.
        QTest::newRow("scalars") << QByteArray("[1,-2,true,false,null,\"\",1.5]")
                                 << QByteArray("[1,-2,true,false,null,\"\",1.5]");
    }
    void compactJson() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        Json j;
        std::string err;
        QVERIFY2(ParseJson(input.toStdString(), j, err), err.c_str());
        QCOMPARE(QByteArray::fromStdString(CompactJson(j)), expected);
    }

    void deepDocuments() {
        // Parsing refuses absurd nesting cleanly; the writer handles any depth it is given.
        const std::string deep = std::string(100000, '[') + std::string(100000, ']');
        Json j;
        std::string err;
        QVERIFY(!ParseJson(deep, j, err));
        QVERIFY(!err.empty());
        // The tree is built in memory because the parser would refuse this text: one empty array
        // wrapped 2000 times makes 2001 levels.
        Json built = Json::array();
        // Moving hands the tree to its new parent; copying would walk the whole nesting again in
        // each round.
        for (int i = 0; i < 2000; ++i) built = Json::array({std::move(built)});
        const std::string text = CompactJson(built);
        // Each of the 2001 levels writes one opening and one closing bracket and nothing else,
        // 4002 characters in all.
        QCOMPARE(text.size(), size_t(2 * 2001));
        QVERIFY(!ParseJson("{\"a\":", j, err));
        // Raw control characters inside strings read back, so the writer's output always parses again.
        QVERIFY(ParseJson("{\"a\":\"x\ty\r\n\",\n\"b\":\"\\\"\"}", j, err));
        QCOMPARE(j["a"].get<std::string>(), std::string("x\ty\r\n"));
        QCOMPARE(CompactJson(j), std::string("{\"a\":\"x\ty\r\n\",\"b\":\"\\\"\"}"));
        // Empty text holds no value, so it is an error and not a null document.
        QVERIFY(!ParseJson("", j, err));
    }

    // The depth bound in every shape it meets: a wide document is read in one pass (a million objects in
    // one array used to outlast the test's time-out), nesting past the bound is refused with its own text,
    // and only real nesting counts.
    void boundedParse_data() {
        // Gives exactly the asked number of levels, with an empty innermost array.
        const auto nested = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
        QByteArray wide = "[{}";
        // The first object is already in the text, so counting from 1 brings the total to a
        // million. There are no blanks, so the compact form equals the input.
        for (int i = 1; i < 1000000; ++i) wide += ",{}";
        wide += ']';
        QByteArray mixed;  // {"a":[{"a":[ … ]}]} with objects and arrays taking turns
        // Counting from 0 through kMaxJsonDepth opens one level more than allowed. Even steps open
        // an object and odd ones an array; the closing loop runs the same numbers backwards, so
        // each closer matches its opener.
        for (int i = 0; i < kMaxJsonDepth + 1; ++i) mixed += i % 2 ? "[" : "{\"a\":";
        mixed += "1";
        for (int i = kMaxJsonDepth; i >= 0; --i) mixed += i % 2 ? "]" : "}";
        // The number must stay above kMaxJsonDepth: the row with "x" after the brackets expects
        // the depth error, and the rows with brackets inside a string prove something only if
        // counting them would pass the bound.
        const QByteArray brackets(600, '[');
        const QString deep = QString("JSON nested deeper than %1 levels").arg(kMaxJsonDepth);
        const QString parser = "[json.exception.parse_error.";  // the parser's own text starts so

        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");       // empty: parses
        QTest::addColumn<QByteArray>("compact");  // what a parsed text reads back as
        QTest::newRow("wide array of objects") << wide << QString() << wide;
        // The bound is inclusive: kMaxJsonDepth levels parse, and one more is refused.
        QTest::newRow("at the depth bound") << nested(kMaxJsonDepth) << QString() << nested(kMaxJsonDepth);
        QTest::newRow("past the depth bound") << nested(kMaxJsonDepth + 1) << deep << QByteArray();
        QTest::newRow("objects count as levels") << mixed << deep << QByteArray();
        QTest::newRow("brackets inside a string")
            << "[\"" + brackets + "\"]" << QString() << "[\"" + brackets + "\"]";
        // The string begins with \" and goes on. A depth counter that took this quote for the end
        // of the string would count the 600 brackets after it as nesting.
        QTest::newRow("escaped quote keeps the string open")
            << "[\"\\\"" + brackets + "\"]" << QString() << "[\"\\\"" + brackets + "\"]";
        // A raw control character in a string is accepted here although strict JSON forbids it,
        // and it must also be recognised once an escape has gone before.
        QTest::newRow("raw tab after an escaped quote")
            << QByteArray("[\"a\\\"b\tc\"]") << QString() << QByteArray("[\"a\\\"b\tc\"]");
        QTest::newRow("blanks between values") << QByteArray("{\n\t\"b\": [1, 2],\r\n \"a\": \"x\"\n}")
                                               << QString() << QByteArray("{\"a\":\"x\",\"b\":[1,2]}");
        // Whichever fault comes first in reading order decides the message. Here "x" stands at
        // level one, well before the bound is passed; the next row has the two the other way
        // round.
        QTest::newRow("error before the bound is the parser's") << "[x" + brackets << parser << QByteArray();
        QTest::newRow("error after the bound is the depth") << brackets + "x" << deep << QByteArray();
        // A complete value followed by more than blanks is refused, so the whole text has to be
        // one document.
        QTest::newRow("trailing text") << QByteArray("{} x") << parser << QByteArray();
    }
    void boundedParse() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(QByteArray, compact);
        const std::string_view view(text.constData(), static_cast<size_t>(text.size()));
        // Bytes from a peer read as the text itself when they need no repair.
        for (const auto parse : {&ParseJson, &ParseRepairedJson}) {
            // A value that no row produces is put in first, so an untouched target can be told
            // from one reset to null.
            Json j = 7;
            std::string err;
            QCOMPARE(parse(view, j, err), error.isEmpty());
            if (error.isEmpty()) {
                QCOMPARE(QByteArray::fromStdString(CompactJson(j)), compact);
            } else {
                // A prefix is enough because the parser's message goes on with details that differ
                // from row to row.
                QVERIFY2(QString::fromStdString(err).startsWith(error), err.c_str());
                QVERIFY(j == Json(7));  // a failed parse leaves the target alone
            }
        }
    }

    void repairedJson() {
        Json j;
        std::string err;
        // The stray byte alone causes the refusal, since a raw tab is accepted by both parsers.
        // The repairing parser turns the byte into U+FFFD and leaves the tab and its neighbours
        // alone.
        QVERIFY(!ParseJson("[\"a\xFF\tb\"]", j, err));
        QVERIFY2(ParseRepairedJson("[\"a\xFF\tb\"]", j, err), err.c_str());
        QCOMPARE(j[0].get<std::string>(), std::string("a\xEF\xBF\xBD\tb"));
    }

    // Half a surrogate pair sent as an escape (a name cut inside an emoji) becomes U+FFFD, as a stray byte
    // does; a whole pair, an escaped backslash before "u" and every other fault stay as they came.
    void surrogateEscapes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QByteArray>("compact");  // CompactJson of what it reads as
        const QByteArray fffd = "\xEF\xBF\xBD";
        QTest::newRow("lone high") << QByteArray("[\"a\\ud83d\"]") << true << "[\"a" + fffd + "\"]";
        QTest::newRow("lone low") << QByteArray("[\"\\ude00b\"]") << true << "[\"" + fffd + "b\"]";
        // A low half followed by a high half does not form a pair, so both are replaced
        // separately.
        QTest::newRow("reversed pair")
            << QByteArray("[\"\\ude00\\ud83d\"]") << true << "[\"" + fffd + fffd + "\"]";
        QTest::newRow("upper-case digits") << QByteArray("[\"\\uD83D\"]") << true << "[\"" + fffd + "\"]";
        QTest::newRow("high before another escape")
            << QByteArray("[\"\\ud83d\\u0041\"]") << true << "[\"" + fffd + "A\"]";
        // The first high half has another high half after it and stands alone; the second one
        // pairs with the low half. Skipping both after the first mismatch would lose the emoji.
        QTest::newRow("high before a whole pair")
            << QByteArray("[\"\\ud83d\\ud83d\\ude00\"]") << true << "[\"" + fffd + "\xF0\x9F\x98\x80\"]";
        QTest::newRow("whole pair kept") << QByteArray("{\"name\":\"\\ud83d\\ude00\"}") << true
                                         << QByteArray("{\"name\":\"\xF0\x9F\x98\x80\"}");
        QTest::newRow("escaped backslash before u")
            << QByteArray("[\"\\\\ud83d\"]") << true << QByteArray("[\"\\\\ud83d\"]");
        QTest::newRow("in a member name") << QByteArray("{\"\\ud83d\":1}") << true << "{\"" + fffd + "\":1}";
        // Both repairs meet in one string: the stray byte and the escape each give U+FFFD, and the
        // raw tab between them survives.
        QTest::newRow("with a stray byte and a raw tab")
            << QByteArray("[\"\xFF\t\\ud83d\"]") << true << "[\"" + fffd + "\t" + fffd + "\"]";
        // From here on the repair must not turn a faulty document into a valid one. The last of
        // these rows holds a lone half that could be repaired, yet the bare x after it still fails
        // the parse.
        QTest::newRow("string not closed") << QByteArray("[\"\\ud83d") << false << QByteArray();
        QTest::newRow("outside a string") << QByteArray("[\\ud83d]") << false << QByteArray();
        QTest::newRow("escape cut short") << QByteArray("[\"\\ud83\"]") << false << QByteArray();
        QTest::newRow("other fault after it") << QByteArray("[\"\\ud83d\",x]") << false << QByteArray();
    }
    void surrogateEscapes() {
        QFETCH(QByteArray, text);
        QFETCH(bool, parses);
        QFETCH(QByteArray, compact);
        Json j = 7;
        std::string err;
        QCOMPARE(ParseRepairedJson(std::string_view(text.constData(), size_t(text.size())), j, err), parses);
        if (parses)
            QCOMPARE(QByteArray::fromStdString(CompactJson(j)), compact);
        else
            QVERIFY2(QString::fromStdString(err).startsWith("[json.exception.parse_error."), err.c_str());
    }

    // Any document is taken apart without recursion and ends empty.
    void releaseJson() {
        Json deep = Json::array();
        // Each round wraps the tree in a new array with a number beside it, 100000 levels in all.
        // Freeing that by one call per level could exhaust the stack.
        for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep), i});
        Json doc = {{"deep", std::move(deep)}, {"wide", Json::array()}, {"s", "x"}};
        // The wide part adds a thousand small objects with arrays of their own, so the release
        // also has to deal with many siblings.
        for (int i = 0; i < 1000; ++i) doc["wide"].push_back({{"k", i}, {"v", Json::array({i, "t"})}});
        ReleaseJson(doc);
        QVERIFY(doc.is_null());
        // The library's order-keeping document is a different C++ type, so this also proves that
        // ReleaseJson accepts it.
        nlohmann::ordered_json ordered = {{"b", {{"c", {1, 2}}}}, {"a", {}}};
        ReleaseJson(ordered);
        QVERIFY(ordered.is_null());
    }

    void readers_data() {
        QTest::addColumn<QByteArray>("member");  // the JSON value of member "m", or empty for absent
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("boolean");
        QTest::addColumn<qint64>("integer");
        QTest::newRow("absent") << QByteArray() << "" << false << qint64(0);
        // A null member is present and reads as the text "null", while an absent one reads as
        // empty text. As boolean and integer the two are alike.
        QTest::newRow("null") << QByteArray("null") << "null" << false << qint64(0);
        QTest::newRow("true") << QByteArray("true") << "true" << true << qint64(1);
        QTest::newRow("false") << QByteArray("false") << "false" << false << qint64(0);
        QTest::newRow("zero") << QByteArray("0") << "0" << false << qint64(0);
        QTest::newRow("one") << QByteArray("1") << "1" << true << qint64(1);
        QTest::newRow("two") << QByteArray("2") << "2" << true << qint64(2);
        // A half goes to the even neighbour, so 2.5 gives 2; 1.6 is no tie and gives 2 as well,
        // which rules out plain cutting.
        QTest::newRow("real half even") << QByteArray("2.5") << "2.5" << true << qint64(2);
        QTest::newRow("real up") << QByteArray("1.6") << "1.6" << true << qint64(2);
        QTest::newRow("real zero") << QByteArray("0.0") << "0.0" << false << qint64(0);
        QTest::newRow("empty string") << QByteArray("\"\"") << "" << false << qint64(0);
        // For a string, being non-empty makes the boolean true whatever it says, so "false" is
        // true. The integer needs a number and falls back to 0.
        QTest::newRow("string false") << QByteArray("\"false\"") << "false" << true << qint64(0);
        QTest::newRow("string 1") << QByteArray("\"1\"") << "1" << true << qint64(1);
        QTest::newRow("string -12") << QByteArray("\"-12\"") << "-12" << true << qint64(-12);
        // The whole string has to be a number: the leading 1 is not taken from "1x".
        QTest::newRow("string 1x") << QByteArray("\"1x\"") << "1x" << true << qint64(0);
        QTest::newRow("object") << QByteArray("{\"b\":1,\"a\":\"x\"}") << "{\"a\":\"x\",\"b\":1}" << true
                                << qint64(0);
        // An array is true even when empty, unlike an empty string.
        QTest::newRow("empty array") << QByteArray("[]") << "[]" << true << qint64(0);
    }
    void readers() {
        QFETCH(QByteArray, member);
        QFETCH(QString, text);
        QFETCH(bool, boolean);
        QFETCH(qint64, integer);
        // An empty column stands for an absent member, so the document gets a different member
        // instead. The empty string row is no clash, since its column holds two quote characters.
        const std::string doc = member.isEmpty() ? "{\"other\":1}" : "{\"m\":" + member.toStdString() + "}";
        Json j;
        std::string err;
        QVERIFY(ParseJson(doc, j, err));
        QCOMPARE(QString::fromStdString(ReadText(j, "m")), text);
        QCOMPARE(ReadBool(j, "m"), boolean);
        QCOMPARE(qint64(ReadInt(j, "m")), integer);
        // A value that is no object has no members.
        QCOMPARE(ReadText(Json::array(), "m"), std::string());
    }

    // Fields keep the order in which they were first set, and the body is written in that order.
    // "pass" therefore stays in front after its value is replaced, and "b" moves up when "a" goes.
    void fieldList() {
        TFieldList f;
        f.Set("pass", "1");
        f.Set("a", "x");
        f.Set("b", "y");
        f.Set("pass", "2");  // replaced in place
        f.Set("a", "");      // removed
        f.Set("c", "");      // never added
        QCOMPARE(f.Count(), size_t(2));
        QCOMPARE(f.Items()[0].first, std::string("pass"));
        QCOMPARE(f.Items()[0].second, std::string("2"));
        QCOMPARE(QByteArray::fromStdString(FormBody(f)), QByteArray("pass=2&b=y"));
    }

    // A picture given as bytes makes the body its Base64 text makes: every length up to a few groups past
    // where the encoder changes gear, and long runs of '/' and '+' (every sextet escaped) besides random
    // bytes.
    void base64Field() {
        std::string random(5000, '\0');
        unsigned seed = 7;
        // A fixed seed and wrapping unsigned arithmetic give the same bytes in every run, so a
        // failure can be repeated. The shift takes higher bits, as the low bits of such a
        // generator repeat quickly.
        for (char& c : random) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
        // Three 0xFF bytes are four sextets of 63, which is "////" in Base64. The bytes FB EF BE
        // are four sextets of 62, "++++". Both signs are escaped in a form, so three bytes grow to
        // twelve characters, the longest output possible.
        const std::string slashes(5000, '\xFF');
        std::string pluses;
        while (pluses.size() < 5000) pluses += "\xFB\xEF\xBE";
        for (const std::string& source : {random, slashes, pluses}) {
            // Sizes go up by one to 420, then by 97. As 97 leaves 1 when divided by 3, the larger
            // sizes still pass through all three padding cases.
            for (size_t size = 0; size <= source.size(); size += size < 420 ? 1 : 97) {
                const std::string bytes = source.substr(0, size);
                TFieldList list;
                list.Set("pass", "a b");
                // At size 0 the Base64 text is empty and Set adds nothing, so the expected body is
                // pass=a+b&isEasyWay=-1. The other form of FormBody must leave out an empty
                // picture too.
                list.Set("imgBase64", Base64Flat(bytes));
                list.Set("isEasyWay", "-1");
                // The third value marks the field as raw bytes that FormBody turns into Base64
                // itself; the other two are ordinary text.
                const TFormField fields[] = {
                    {"pass", "a b"}, {"imgBase64", bytes, true}, {"isEasyWay", "-1"}};
                // Old content must be replaced, not appended to, so a caller can use the same
                // string for several bodies.
                std::string body = "left over";
                FormBody(fields, body);
                QCOMPARE(QByteArray::fromStdString(body), QByteArray::fromStdString(FormBody(list)));
            }
        }
        // Last in the body, with nothing after it to overwrite.
        const std::string picture = random.substr(0, 1000);
        // 1000 bytes are 333 groups and one byte over, so the Base64 text ends in "==" and the
        // body in %3D%3D.
        const TFormField last[] = {{"imgBase64", picture, true}};
        std::string body;
        FormBody(last, body);
        QCOMPARE(body, "imgBase64=" + FormEncode(Base64Flat(picture)));
    }

    void encoders_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QByteArray>("query");
        // The two encoders differ in three characters: a form keeps "*", escapes "~" and writes a
        // blank as "+", while a query escapes "*", keeps "~" and writes %20.
        QTest::newRow("kept") << QByteArray("Az09*-._~") << QByteArray("Az09*-._%7E")
                              << QByteArray("Az09%2A-._~");
        QTest::newRow("separators") << QByteArray("a&b=c+d e/f") << QByteArray("a%26b%3Dc%2Bd+e%2Ff")
                                    << QByteArray("a%26b%3Dc%2Bd%20e%2Ff");
        QTest::newRow("crlf") << QByteArray("x\r\ny") << QByteArray("x%0D%0Ay") << QByteArray("x%0D%0Ay");
        // Text outside ASCII is escaped byte by byte with upper-case hex digits.
        QTest::newRow("utf8") << QByteArray("\xE4\xB8\xAD") << QByteArray("%E4%B8%AD")
                              << QByteArray("%E4%B8%AD");
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    }
    void encoders() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, form);
        QFETCH(QByteArray, query);
        QCOMPARE(QByteArray::fromStdString(FormEncode(input.toStdString())), form);
        QCOMPARE(QByteArray::fromStdString(QueryEncode(input.toStdString())), query);
    }

    void base64AndMd5() {
        // 57 bytes are 19 groups of three and fill one line of 76 characters exactly; the 58th
        // byte starts a second line.
        const std::string b57(57, '\xAB'), b58(58, '\xAB');
        const std::string w57 = Base64Wrapped(b57);
        // A full line gets its CRLF even when nothing follows, hence 76 + 2. A last line that is
        // not full ends without one, which the 58-byte case checks.
        QCOMPARE(w57.size(), size_t(78));
        QCOMPARE(w57.substr(76), std::string("\r\n"));
        QCOMPARE(Base64Flat(b57).size(), size_t(76));
        const std::string w58 = Base64Wrapped(b58);
        QCOMPARE(w58.size(), size_t(76 + 2 + 4));
        QCOMPARE(w58.substr(76, 2), std::string("\r\n"));
        QVERIFY(w58.find("\r\n", 78) == std::string::npos);
        QCOMPARE(Base64Wrapped(""), std::string());
        QCOMPARE(Base64Flat("hello"), std::string("aGVsbG8="));
        // Decoding is strict: the wrapped form's line breaks and any stray character refuse the text.
        QCOMPARE(FromBase64(Base64Flat(b58)), std::optional<std::string>(b58));
        // Missing "=" padding is accepted even though stray characters are not.
        QCOMPARE(FromBase64("aGVsbG8"), std::optional<std::string>("hello"));
        // Empty text decodes to an empty string, which is a result and not a refusal.
        QCOMPARE(FromBase64(""), std::optional<std::string>(""));
        QVERIFY(!FromBase64(w58));
        QVERIFY(!FromBase64("aGVs*bG8="));
        QCOMPARE(Md5Hex(""), std::string("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(Md5Hex("abc"), std::string("900150983cd24fb0d6963f7d28e17f72"));
    }

    void sanitizeUtf8() {
        QCOMPARE(SanitizeUtf8("ok \xE4\xB8\xAD"), std::string("ok \xE4\xB8\xAD"));
        // The literal is split because "b" is a hex digit and would otherwise be read as part of
        // the \xFF escape.
        QCOMPARE(SanitizeUtf8("a\xFF"
                              "b"),
                 std::string("a\xEF\xBF\xBD"
                             "b"));
        // Replacement goes byte by byte: a three-byte character cut after two bytes gives two
        // U+FFFD, not one.
        QCOMPARE(SanitizeUtf8("\xE4\xB8"), std::string("\xEF\xBF\xBD\xEF\xBF\xBD"));
        QCOMPARE(SanitizeUtf8("\xC0\xAF"), std::string("\xEF\xBF\xBD\xEF\xBF\xBD"));  // overlong
    }

    // ASCII is passed over a word at a time; what follows a run of any length is still read exactly.
    void utf8AfterAsciiRuns_data() {
        QTest::addColumn<QByteArray>("sequence");
        QTest::addColumn<bool>("valid");
        QTest::newRow("three bytes") << QByteArray("\xE4\xB8\xAD") << true;
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
        QTest::newRow("stray byte") << QByteArray("\xFF") << false;
        QTest::newRow("cut short") << QByteArray("\xE4\xB8") << false;
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << false;
        // These bytes follow the three-byte pattern but encode U+D800, half of a surrogate pair,
        // which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    }
    void utf8AfterAsciiRuns() {
        QFETCH(QByteArray, sequence);
        QFETCH(bool, valid);
        // Runs of 0 to 17 bytes put the sequence at every offset within an eight-byte word and
        // across the next boundaries. The endings let it stand last, before a single byte, or
        // before a long run that could be skipped too early.
        for (int run = 0; run <= 17; ++run)
            for (const char* after : {"", "z", "0123456789abcdef"}) {
                const QByteArray text = QByteArray(run, 'a') + sequence + after;
                QVERIFY2(IsValidUtf8(std::string_view(text.constData(), static_cast<size_t>(text.size()))) ==
                             valid,
                         text.toHex().constData());
            }
    }

    // Characters as the masks and the link count them: an invalid byte is one character of its own.
    void utf8Counting() {
        QVERIFY(IsValidUtf8("ok \xE4\xB8\xAD"));
        QVERIFY(!IsValidUtf8("\xE4\xB8"));
        QVERIFY(!IsValidUtf8("\xC0\xAF"));
        // One, three and four bytes make eight in all, but three characters.
        QCOMPARE(Utf8Chars("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), size_t(3));
        QCOMPARE(Utf8Chars("\xE4\xB8x"), size_t(3));  // a cut sequence: each byte counts
        QCOMPARE(Utf8Chars(""), size_t(0));
    }

    void hostPortAndLines() {
        QCOMPARE(HostPort("192.0.2.1", 8090), std::string("192.0.2.1:8090"));
        // An IPv6 address contains colons itself, so it needs brackets to keep the port apart.
        QCOMPARE(HostPort("::1", 8010), std::string("[::1]:8010"));
        QCOMPARE(HostPort("terminal.local", 80), std::string("terminal.local:80"));
        // A read until LF reports the line with its LF; what follows stays for the next line.
        std::string buffer = "one\r\ntwo\nrest";
        // The length includes the line end: "one\r\n" is 5. TakeLine removes that many bytes from
        // the front of the buffer and returns them without LF or the CR before it.
        QCOMPARE(TakeLine(buffer, 5), std::string("one"));
        QCOMPARE(TakeLine(buffer, 4), std::string("two"));
        QCOMPARE(buffer, std::string("rest"));
        buffer = "a\r\r\n";
        QCOMPARE(TakeLine(buffer, 4), std::string("a\r"));  // one CR belongs to the line end, no more
    }

    void splitUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("parts");  // scheme|userinfo?|host|port|rest
        QTest::newRow("plain") << "http://h:8090/a?b#c" << true << "http|0|h|8090|/a?b#c";
        // The host ends at the first "?" as well as at a slash, so the slash within the query
        // stays in the rest. A missing port is an empty text, not a default number.
        QTest::newRow("no port, query") << "http://h?x=/y" << true << "http|0|h||?x=/y";
        QTest::newRow("IPv6") << "http://[::1]:9/p" << true << "http|0|::1|9|/p";
        QTest::newRow("IPv6 no port") << "http://[fe80::1]" << true << "http|0|fe80::1||";
        // Name and password are reported as a flag only and must not end up in the host.
        QTest::newRow("userinfo") << "https://u:p@h:1/" << true << "https|1|h|1|/";
        QTest::newRow("open bracket") << "http://[::1/p" << false << "";
        // After the closing bracket a port, a path or the end may follow; other text refuses the
        // URL.
        QTest::newRow("junk after bracket") << "http://[::1]x/p" << false << "";
        QTest::newRow("no scheme") << "h:8090/a" << false << "";
    }
    void splitUrl() {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        QFETCH(QString, parts);
        const std::string text = url.toStdString();
        const auto got = SplitUrl(text);
        QCOMPARE(got.has_value(), ok);
        // A refused URL has no parts, and reading an empty optional would be undefined.
        if (!ok) return;
        const auto q = [](std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); };
        QCOMPARE(QStringList(
                     {q(got->scheme), got->hasUserinfo ? "1" : "0", q(got->host), q(got->port), q(got->rest)})
                     .join('|'),
                 parts);
    }

    // Every layer reads numbers through this one parser, so its edges are pinned here.
    void decimal_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("allowPlus");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("digits") << QByteArray("42") << true << true << 42LL;
        QTest::newRow("minus") << QByteArray("-7") << true << true << -7LL;
        QTest::newRow("plus") << QByteArray("+7") << true << true << 7LL;
        QTest::newRow("plus refused") << QByteArray("+7") << false << false << 0LL;
        QTest::newRow("two plus") << QByteArray("++7") << true << false << 0LL;
        // Taking off an allowed plus must not let a second sign through, or "+-7" would read as
        // -7.
        QTest::newRow("plus then minus") << QByteArray("+-7") << true << false << 0LL;
        QTest::newRow("blank") << QByteArray(" 7") << true << false << 0LL;
        QTest::newRow("trailing") << QByteArray("7x") << true << false << 0LL;
        QTest::newRow("hex") << QByteArray("0x10") << true << false << 0LL;
        QTest::newRow("empty") << QByteArray() << true << false << 0LL;
        QTest::newRow("sign only") << QByteArray("+") << true << false << 0LL;
        QTest::newRow("int max") << QByteArray("2147483647") << true << true << 2147483647LL;
        // One above the largest int gives no value instead of wrapping round to a negative number.
        QTest::newRow("over int") << QByteArray("2147483648") << true << false << 0LL;
    }
    void decimal() {
        QFETCH(QByteArray, text);
        QFETCH(bool, allowPlus);
        QFETCH(bool, ok);
        QFETCH(qlonglong, value);
        const auto n = ParseDecimal<int>(std::string_view(text.constData(), size_t(text.size())), allowPlus);
        QCOMPARE(n.has_value(), ok);
        if (ok) QCOMPARE(qlonglong(*n), value);
    }

    void percentDecoding_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("plusIsBlank");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("escapes") << QByteArray("a%41%e4%B8%ad") << false << QByteArray("aA\xE4\xB8\xAD");
        // The plus becomes a blank, but the one that comes out of %2B stays a plus. Replacing
        // after decoding would turn both into blanks.
        QTest::newRow("plus in a form") << QByteArray("a+b%2B") << true << QByteArray("a b+");
        QTest::newRow("plus in a path") << QByteArray("a+b") << false << QByteArray("a+b");
        // A malformed escape stays as it came; it never becomes some other byte.
        QTest::newRow("not hex") << QByteArray("%G1%4G") << false << QByteArray("%G1%4G");
        QTest::newRow("cut short") << QByteArray("x%4") << false << QByteArray("x%4");
        // The decoded bytes are made valid UTF-8 afterwards: %FF yields the byte 0xFF, which then
        // becomes U+FFFD.
        QTest::newRow("bad utf8") << QByteArray("%FF") << false << QByteArray("\xEF\xBF\xBD");
    }
    void percentDecoding() {
        QFETCH(QByteArray, text);
        QFETCH(bool, plusIsBlank);
        QFETCH(QByteArray, decoded);
        QCOMPARE(QByteArray::fromStdString(DecodePercent(text.toStdString(), plusIsBlank)), decoded);
    }
};

// Supplies a main that needs no display. The .moc file is included after it because the Q_OBJECT
// class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(HelpersTest)
#include "test_helpers.moc"
