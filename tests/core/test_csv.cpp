// The CSV reader and writer: what a spreadsheet's file reads as, in each encoding it may come in, and that
// what we write reads back the same.
#include <QtTest>

#include "core/Csv.h"

using namespace vantor;

using TRecords = QList<QStringList>;

// Pins down the CSV reader and writer through tables of cases and a round trip. Qt Test pairs each
// slot with its _data slot by name and runs it once for every row, so column names and types must
// match what the slot fetches. Reading cases hand raw bytes to ReadCsv and compare fields,
// starting lines, encoding and error text. Writing cases compare CsvField's exact output, and the
// round trips feed WriteCsv's bytes back to ReadCsv, so a change to quoting or marking on one side
// must be matched on the other.
class TestCsv : public QObject {
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void quotesWhereNeeded_data();
    void quotesWhereNeeded();
    void writesWhatReadsBack();
    void formulasNeutralised_data();
    void formulasNeutralised();
};

void TestCsv::reads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TRecords>("records");
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("error");

    // The encoding travels through the table as an int, and reads() casts the result the same way
    // before comparing.
    const int utf8 = int(TTextEncoding::Utf8), bom = int(TTextEncoding::Utf8Bom),
              gb = int(TTextEncoding::Gb18030);
    QTest::newRow("CR LF") << QByteArray("a,b\r\nc,d\r\n") << TRecords{{"a", "b"}, {"c", "d"}}
                           << QList<int>{1, 2} << utf8 << QString();
    QTest::newRow("LF, no final break") << QByteArray("a,b\nc,d") << TRecords{{"a", "b"}, {"c", "d"}}
                                        << QList<int>{1, 2} << utf8 << QString();
    QTest::newRow("CR alone") << QByteArray("a\rb") << TRecords{{"a"}, {"b"}} << QList<int>{1, 2} << utf8
                              << QString();
    QTest::newRow("quoted comma, quote and line break")
        << QByteArray("\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\nnext\r\n")
        << TRecords{{"x,y", "say \"hi\"", "two\r\nlines"}, {"next"}} << QList<int>{1, 3} << utf8 << QString();
    // Two commas make three empty fields, and a line holding only a pair of quotes is a record
    // with one empty field, unlike a blank line, which gives no record.
    QTest::newRow("empty fields kept") << QByteArray(",,\r\n\"\"\r\n") << TRecords{{"", "", ""}, {""}}
                                       << QList<int>{1, 2} << utf8 << QString();
    QTest::newRow("blank lines left out, blanks in fields kept")
        << QByteArray("a\r\n\r\n  \t\r\n b ,c\r\n") << TRecords{{"a"}, {" b ", "c"}} << QList<int>{1, 4}
        << utf8 << QString();
    QTest::newRow("quote closed before blanks and a comma")
        << QByteArray("\"a\"  ,b") << TRecords{{"a", "b"}} << QList<int>{1} << utf8 << QString();
    QTest::newRow("UTF-8 Chinese without a mark")
        << QByteArray("名称,地址\r\n大门,10.0.0.1\r\n") << TRecords{{"名称", "地址"}, {"大门", "10.0.0.1"}}
        << QList<int>{1, 2} << utf8 << QString();
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xEF\xBB\xBF") + QByteArray("名称,地址\r\n") << TRecords{{"名称", "地址"}}
        << QList<int>{1} << bom << QString();
    QTest::newRow("GB18030 from a Chinese Excel")
        << QByteArray::fromHex("C3FBB3C62CB5D8D6B70D0AB4F3C3C52C31302E302E302E310D0A")
        << TRecords{{"名称", "地址"}, {"大门", "10.0.0.1"}} << QList<int>{1, 2} << gb << QString();
    // The first two bytes are the euro sign and the last four the emoji, which lies beyond the
    // 16-bit range and so takes two QChars in the expected string.
    QTest::newRow("GB18030 four-byte sequence")
        << QByteArray::fromHex("A2E39439FC36") << TRecords{{"€😀"}} << QList<int>{1} << gb << QString();
    // One row typed elsewhere must not turn a file into other characters: the file is refused with the
    // lines that do not read, unless every line reads in one encoding.
    QTest::newRow("UTF-8 with one GB18030 row")
        << QByteArray(
               "personId,name\r\nP1,\xE5\xBC\xA0\xE4\xBC\x9F\r\nP2,\xC0\xEE\xCB\xC4\r\n"
               "P3,\xE7\x8E\x8B\xE4\xBA\x94\r\n")
        << TRecords{} << QList<int>{} << utf8
        << QString(
               "第 3 行不是 UTF-8 文字（文件其余各行是 "
               "UTF-8），可能是从别的程序粘贴的，请把整个文件存为同一种编码");
    QTest::newRow("byte-order mark, then a GB18030 row")
        << QByteArray("\xEF\xBB\xBF\xE5\xBC\xA0\r\n\xC0\xEE\xCB\xC4\r\n") << TRecords{} << QList<int>{} << bom
        << QString("第 2 行不是 UTF-8 文字（文件开头标明是 UTF-8），请把整个文件存为同一种编码");
    // 魏伟 in GB18030 (CE BA CE B0) is valid UTF-8 as well: the file's other lines say which it is.
    QTest::newRow("GB18030 with a row that is valid UTF-8 by chance")
        << QByteArray("P1,\xC0\xEE\xCB\xC4\nP2,\xCE\xBA\xCE\xB0\nP3,\xCD\xF5\xCE\xE5\n")
        << TRecords{{"P1", "李四"}, {"P2", "魏伟"}, {"P3", "王五"}} << QList<int>{1, 2, 3} << gb << QString();
    QTest::newRow("GB18030 with a byte it cannot read")
        << QByteArray("\xC0\xEE\xCB\xC4\n\xCD\xF5\xFF\n") << TRecords{} << QList<int>{} << gb
        << QString("第 2 行既不是 UTF-8 也不是 GB18030 文字，请把整个文件存为同一种编码");
    QTest::newRow("quote not closed") << QByteArray("a\r\n\"b,c\r\nd") << TRecords{{"a"}} << QList<int>{1}
                                      << utf8 << QString("第 2 行：引号没有闭合");
    // Only blanks may stand between a closing quote and the next comma. The whole faulty record is
    // dropped, including its well-formed field d.
    QTest::newRow("text after a closing quote")
        << QByteArray("a\r\n\"b\"c,d\r\n") << TRecords{{"a"}} << QList<int>{1} << utf8
        << QString("第 2 行：引号后面还有文字");
    // No input is a valid table without records, not an error.
    QTest::newRow("empty file") << QByteArray() << TRecords{} << QList<int>{} << utf8 << QString();
}

void TestCsv::reads() {
    QFETCH(QByteArray, bytes);
    QFETCH(TRecords, records);
    QFETCH(QList<int>, lines);
    QFETCH(int, encoding);
    QFETCH(QString, error);

    const TCsvTable table = ReadCsv(bytes);
    TRecords got;
    QList<int> gotLines;
    for (const TCsvRecord& r : table.records) {
        got << r.fields;
        gotLines << r.line;
    }
    QCOMPARE(got, records);
    QCOMPARE(gotLines, lines);
    QCOMPARE(int(table.encoding), encoding);
    QCOMPARE(table.error, error);
    // The table converts to true exactly when its error is empty. Records alone don't show
    // success, since a failed read may still hold the earlier ones.
    QCOMPARE(bool(table), error.isEmpty());
}

void TestCsv::quotesWhereNeeded_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "大门 1"
                           << "大门 1";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("line break") << "a\nb"
                                << "\"a\nb\"";
    // Blanks at either end force quotes. Without them a record made only of blanks would look like
    // a blank line, which ReadCsv leaves out.
    QTest::newRow("leading blank") << " a"
                                   << "\" a\"";
    QTest::newRow("trailing tab") << "a\t"
                                  << "\"a\t\"";
}

void TestCsv::quotesWhereNeeded() {
    QFETCH(QString, field);
    QFETCH(QString, written);
    QCOMPARE(CsvField(field), written);
}

void TestCsv::writesWhatReadsBack() {
    // The values cover a comma, quotes, an empty last field, a leading blank, a quoted CR LF and a
    // trailing line feed, each of which would be lost or split if writer and reader disagreed.
    const TRecords records{{"name", "address", "location", "tag"},
                           {"大门, 东", "10.0.0.1:8091", "say \"hi\"", ""},
                           {" lead", "[::1]", "two\r\nlines", "t\n"}};
    const QByteArray bytes = WriteCsv(records);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.endsWith("\r\n"));
    const TCsvTable table = ReadCsv(bytes);
    QVERIFY(table);
    QCOMPARE(table.encoding, TTextEncoding::Utf8Bom);
    TRecords got;
    for (const TCsvRecord& r : table.records) got << r.fields;
    QCOMPARE(got, records);
    // The mark is written by default and left out when the second argument is false.
    QVERIFY(!WriteCsv(records, false).startsWith("\xEF"));
}

// A cell a spreadsheet would run as a formula gets a ' before it; our reader takes exactly that ' off
// again, so a file we wrote reads back as it was, and a ' of the value's own stays.
void TestCsv::formulasNeutralised_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    // The expected text contains a parenthesis followed by a quote, which would end a plain raw
    // string early, hence the x delimiter.
    QTest::newRow("link formula") << R"(=HYPERLINK("http://127.0.0.1/","点我"))"
                                  << R"x("'=HYPERLINK(""http://127.0.0.1/"",""点我"")")x";
    QTest::newRow("plus: a phone number") << "+8613800138000"
                                          << "'+8613800138000";
    QTest::newRow("minus: a negative number") << "-1"
                                              << "'-1";
    QTest::newRow("minus: DDE") << "-2+3+cmd|' /C calc'!A0"
                                << "'-2+3+cmd|' /C calc'!A0";
    QTest::newRow("at") << "@SUM(1+1)*cmd|' /C calc'!A0"
                        << "'@SUM(1+1)*cmd|' /C calc'!A0";
    // The mark goes inside the quotes, directly before the tab, so it is part of the field's text.
    QTest::newRow("tab") << "\t=1+1"
                         << "\"'\t=1+1\"";
    // The first character decides: a lone tab is marked although no formula follows.
    QTest::newRow("tab alone") << "\t"
                               << "\"'\t\"";
    QTest::newRow("CR") << "\r=1+1"
                        << "\"'\r=1+1\"";
    // The value's own mark needs a second one. Written as it stands, '=1+1 would lose its mark on
    // reading and come back as =1+1.
    QTest::newRow("the value's own mark before a formula") << "'=1+1"
                                                           << "''=1+1";
    QTest::newRow("two marks before a formula") << "''-1"
                                                << "'''-1";
    // Marks followed by ordinary text are not doubled, and the reader must leave them alone too.
    QTest::newRow("a mark before text stays") << "'quoted'"
                                              << "'quoted'";
    QTest::newRow("formula characters inside") << "a=b+c-d@e"
                                               << "a=b+c-d@e";
    // A sign after a blank gets no mark, only the quotes that a leading blank calls for.
    QTest::newRow("blank before the sign") << " -1"
                                           << "\" -1\"";
}

void TestCsv::formulasNeutralised() {
    QFETCH(QString, field);
    QFETCH(QString, written);
    QCOMPARE(CsvField(field), written);
    // Alone on its line and among others, the value reads back as it was.
    for (const TRecords& records : {TRecords{{field}}, TRecords{{"a", field, "b"}, {field, "c"}}}) {
        const TCsvTable table = ReadCsv(WriteCsv(records));
        QVERIFY(table);
        TRecords got;
        for (const TCsvRecord& r : table.records) got << r.fields;
        QCOMPARE(got, records);
    }
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCsv)
#include "test_csv.moc"
