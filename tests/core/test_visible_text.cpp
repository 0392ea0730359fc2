// Text from terminals and files on its way to a terminal: what steers the terminal or reorders the line
// shows as an escape, the rest as it is; in JSON text the same as JSON escapes, so the value stays the same.
#include <QtTest>

#include "core/JsonText.h"
#include "core/Text.h"

using namespace vantor;

// Runs VisibleText over text with control, direction and invalid bytes and compares both of its
// output forms. One table gives each input its plain form and its JSON form. The second test
// starts from a value instead: CompactJson writes it, VisibleText escapes the result, and Qt's own
// JSON reader must get the same value back. Using a different reader shows that the output does
// not depend on the leniency of the project's parser.
class TestVisibleText : public QObject {
    Q_OBJECT
private slots:
    void shown_data();
    void shown();
    void jsonKeepsItsValue_data();
    void jsonKeepsItsValue();
};

void TestVisibleText::shown_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QByteArray>("inJson");

    // A backslash is not doubled in either form. In JSON text it already belongs to an escape, and
    // doubling it would change the value.
    QTest::newRow("plain Chinese and ASCII")
        << QByteArray("大门 A-1 \\d") << QByteArray("大门 A-1 \\d") << QByteArray("大门 A-1 \\d");
    QTest::newRow("title change and bell")
        << QByteArray("K\x1b]0;pwned\x07") << QByteArray("K\\x1b]0;pwned\\x07")
        << QByteArray("K\\u001b]0;pwned\\u0007");
    QTest::newRow("screen clear") << QByteArray("\x1b[2J\x1b[H") << QByteArray("\\x1b[2J\\x1b[H")
                                  << QByteArray("\\u001b[2J\\u001b[H");
    QTest::newRow("tab, line breaks")
        << QByteArray("a\tb\r\nc") << QByteArray("a\\tb\\r\\nc") << QByteArray("a\\tb\\r\\nc");
    // The length is given because a literal without it would end at the NUL.
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QByteArray("a\\x00b\\x7f")
                                 << QByteArray("a\\u0000b\\u007f");
    QTest::newRow("C1 CSI") << QByteArray("a\xC2\x9B") + "2J" << QByteArray("a\\u009b2J")
                            << QByteArray("a\\u009b2J");
    QTest::newRow("right-to-left override")
        << QByteArray("abc\xE2\x80\xAEgpj.exe") << QByteArray("abc\\u202egpj.exe")
        << QByteArray("abc\\u202egpj.exe");
    QTest::newRow("marks, embeddings, isolates, separators")
        << QByteArray(
               "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\xA8\xE2\x80\xA9")
        << QByteArray("\\u200e\\u200f\\u061c\\u202a\\u2066\\u2069\\u2028\\u2029")
        << QByteArray("\\u200e\\u200f\\u061c\\u202a\\u2066\\u2069\\u2028\\u2029");
    // The plain form can show the byte itself; a JSON string holds characters, so there it becomes
    // U+FFFD.
    QTest::newRow("byte that is no UTF-8")
        << QByteArray("a\x9b") + "b\xff" << QByteArray("a\\x9bb\\xff") << QByteArray("a\\ufffdb\\ufffd");
    QTest::newRow("joiners and emoji stay")
        << QByteArray("\xE2\x80\x8D\xF0\x9F\x98\x80") << QByteArray("\xE2\x80\x8D\xF0\x9F\x98\x80")
        << QByteArray("\xE2\x80\x8D\xF0\x9F\x98\x80");
}

void TestVisibleText::shown() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, inJson);
    const std::string_view in(text.constData(), static_cast<size_t>(text.size()));
    QCOMPARE(QByteArray::fromStdString(VisibleText(in)), shown);
    QCOMPARE(QByteArray::fromStdString(VisibleText(in, TVisible::InJson)), inJson);
}

void TestVisibleText::jsonKeepsItsValue_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("controls") << QByteArray("K\x1b]0;x\x07\t\r\n\x7f");
    QTest::newRow("bidi and C1") << QByteArray("名\xE2\x80\xAE\xE2\x81\xA7\xC2\x85字");
    QTest::newRow("quotes and backslashes") << QByteArray("\"\\u001b\" \\ \x1b");
}

// Our compact writer leaves controls raw inside strings; made visible, the line is a JSON line of the same
// value for any reader.
void TestVisibleText::jsonKeepsItsValue() {
    QFETCH(QByteArray, value);
    const Json doc{{"deviceKey", value.toStdString()}, {"list", {value.toStdString(), 1}}};
    const std::string shown = VisibleText(CompactJson(doc), TVisible::InJson);
    // The cast matters: where char is signed, UTF-8 bytes from 0x80 up are negative and would fail
    // the comparison with 0x20.
    for (const char c : shown) QVERIFY2(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, shown.c_str());
    QVERIFY(shown.find("\xE2\x80\xAE") == std::string::npos);
    const QJsonDocument read = QJsonDocument::fromJson(QByteArray::fromStdString(shown));
    QVERIFY2(read.isObject(), shown.c_str());
    QCOMPARE(read["deviceKey"].toString(), QString::fromUtf8(value));
    QCOMPARE(read["list"][0].toString(), QString::fromUtf8(value));
}

QTEST_GUILESS_MAIN(TestVisibleText)
#include "test_visible_text.moc"
