// The list reading without the window: face.json's ASCII text and the file name taken from a path.
#include <QtTest>

#include "client/RecordListing.h"

// Checks AsciiJsonText, ListRecords, EntryFileName and PlainFileName directly on literal input. Qt
// Test runs each _data slot first, then the slot of the same name once per row, so the names and
// types in QFETCH must match those in addColumn.
class QueriesListingTest : public QObject {
    Q_OBJECT

private slots:
    void asciiJsonText_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("slash and the five control escapes")
            << QByteArray(R"({"a":"/x/\b\t\n\f\r"})") << QByteArray(R"({"a":"\/x\/\b\t\n\f\r"})");
        // The expected text is an ordinary literal because DEL must be the real byte 0x7f. The ~
        // ends the hex escape; a hex digit there would be read as part of it.
        QTest::newRow("other controls as \\u, DEL kept")
            << QByteArray(R"(["\u0001\u001f\u007f~ "])") << QByteArray("[\"\\u0001\\u001f\x7f~ \"]");
        QTest::newRow("quote, backslash, NUL")
            << QByteArray("[\"\\\"\\\\\\u0000\"]") << QByteArray("[\"\\\"\\\\\\u0000\"]");
        // U+1F600 lies above 0xFFFF and takes two units: 0x1F600 - 0x10000 = 0xF600, whose top ten
        // bits give d83d and low ten de00. U+FFFF still fits in one.
        QTest::newRow("non-ASCII as UTF-16 units, lower-case hex")
            << QByteArray("[\"é张\xF0\x9F\x98\x80\xEF\xBF\xBF\"]")
            << QByteArray(R"(["\u00e9\u5f20\ud83d\ude00\uffff"])");
        QTest::newRow("names escaped too, members in name order, no blanks")
            << QByteArray(R"({ "é": {}, "b/": 1, "a": [true, null, -2, 1.5, "x"] })")
            << QByteArray(R"({"a":[true,null,-2,1.5,"x"],"b\/":1,"\u00e9":{}})");
    }
    void asciiJsonText() {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, text);
        vantor::Json value;
        std::string error;
        QVERIFY2(vantor::ParseJson(json.toStdString(), value, error), error.c_str());
        QCOMPARE(QByteArray::fromStdString(AsciiJsonText(value)), text);
    }

    // The client hands the data part out in the compact form, whose strings keep control characters raw.
    void recordsWithRawControlCharacters() {
        const std::string reData =
            "{\"pageInfo\":{\"size\":1},\"records\":[{\"personId\":\"a\tb\r\n\","
            "\"time\":\"0\",\"type\":\"\\\"\"}]}";
        // The formatter ignores its argument, so the expected line depends on no time zone or date
        // format.
        const TListing listing = ListRecords(reData, [](vantor::TDateTime) { return std::string("T"); });
        QCOMPARE(QString::fromStdString(listing.problem), QString());
        // Only size is in the input; the absent index, length and total must read as 0.
        QCOMPARE(QString::fromStdString(listing.summary),
                 QString("pageInfo: index:0,length:0,total:0,size:1;"));
        // QCOMPARE leaves the test on failure, so entries[0] is reached only when it exists.
        QCOMPARE(listing.entries.size(), size_t(1));
        QCOMPARE(QString::fromStdString(listing.entries[0].line), QString("a\tb\r\n,T,,,0,\""));
    }

    void fileNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("URL") << "ftp://192.168.1.185:8010/data/rec/123.jpg"
                             << "123.jpg" << true;
        QTest::newRow("no separator") << "123.jpg"
                                      << "123.jpg" << true;
        QTest::newRow("up and out") << "../../x.jpg"
                                    << "x.jpg" << true;
        // A split at / alone would leave ..\..\x.jpg, which still climbs where backslashes are
        // separators.
        QTest::newRow("backslashes after the last slash") << R"(/rec/..\..\x.jpg)"
                                                          << "x.jpg" << true;
        // EntryFileName hands .. on unchanged; it is PlainFileName that refuses it.
        QTest::newRow("ends in ..") << "/rec/.."
                                    << ".." << false;
        QTest::newRow("ends in .") << R"(rec\.)"
                                   << "." << false;
        QTest::newRow("ends in a slash") << "/rec/"
                                         << "" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
    }
    void fileNames() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(bool, plain);
        const std::string got = EntryFileName(path.toStdString());
        QCOMPARE(QString::fromStdString(got), name);
        QCOMPARE(PlainFileName(got), plain);
    }
};

QTEST_MAIN(QueriesListingTest)
#include "test_queries_listing.moc"
