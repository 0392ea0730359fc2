#pragma once
// Comma-separated files as spreadsheets write them (RFC 4180): site lists and rosters. Reading detects the
// encoding, since an installer's file may come from a Chinese Excel (GB18030) as well as from anything
// that writes UTF-8; writing gives UTF-8 with a byte-order mark, which Excel needs to read it as UTF-8.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace vantor {

enum class TTextEncoding {
    Utf8,     // valid UTF-8 without a byte-order mark (plain ASCII too)
    Utf8Bom,  // starts with EF BB BF, which is not part of the text
    Gb18030,  // anything that is not valid UTF-8
};

struct TDecodedText {
    QString text;
    TTextEncoding encoding = TTextEncoding::Utf8;
    // The lines (from 1) that do not read in `encoding`, in order: when there are any, the text is not to
    // be used, since a name read in the wrong encoding is still a name.
    QList<int> badLines;
};

// A byte-order mark says UTF-8. Without one, each line that is not ASCII is UTF-8 when its bytes are valid
// UTF-8, else taken for GB18030. When every line reads in one encoding the file is in it; when lines of
// both are found, the file is in the one most of them are in and the others are bad lines (a UTF-8 file
// with a row typed in a Chinese Excel). A GB18030 file's lines that GB18030 cannot read are bad lines too.
TDecodedText DecodeText(QByteArrayView bytes);
// "第 3、9 行不是 UTF-8 文字（…）" for the bad lines of `decoded`; empty when there are none.
QString BadLinesText(const TDecodedText& decoded);

// One record of a file and the line it starts on (from 1), for messages that point at it.
struct TCsvRecord {
    QStringList fields;
    int line = 0;
};

struct TCsvTable {
    QList<TCsvRecord> records;  // in file order, a header line included; blank lines are left out
    TTextEncoding encoding = TTextEncoding::Utf8;
    // The first malformation, e.g. "第 7 行：引号没有闭合"; empty when the whole text was read. Records
    // before it are kept, none after it. Lines that do not read in the file's encoding (DecodeText) keep
    // no record at all.
    QString error;
    explicit operator bool() const { return error.isEmpty(); }
};

// Fields are separated by commas and records by CR LF, LF or CR. A field in double quotes may hold
// commas, line breaks and "" for a quote; text after its closing quote (other than blanks) is a
// malformation. Unquoted fields keep their blanks; a line holding only blanks is blank. Each field is read
// through CsvCellText.
TCsvTable ReadCsv(QByteArrayView bytes);
TCsvTable ParseCsv(const QString& text);

// Where each named column is: header texts trimmed and folded to lower case, the first of two equal names
// kept. Look names up in lower case.
QHash<QString, int> CsvColumns(const QStringList& header);

// One field as written: in quotes when it holds a comma, a quote, a line break or leading or trailing
// blanks, its quotes doubled; as it is otherwise. Every file we write is opened in a spreadsheet by someone,
// and a cell that starts with =, +, -, @, a tab or a CR is a formula there (a terminal's person named
// =HYPERLINK(...) would be a link), so such a cell is written with a ' before it, as a person types text
// into a spreadsheet. So is one that already starts with ' before any of those: reading takes off one ',
// and everything written reads back as it was.
QString CsvField(const QString& field);
// A field's text as ParseCsv gives it: the ' that CsvField put before a formula's first character taken off
// (one, where ' is followed by any number of ' and then =, +, -, @, a tab or a CR); anything else as it is.
QString CsvCellText(QString field);
// The fields joined with commas, ending in CR LF.
QString CsvLine(const QStringList& fields);
// A whole file: UTF-8, with the byte-order mark unless `byteOrderMark` is false.
QByteArray WriteCsv(const QList<QStringList>& records, bool byteOrderMark = true);

}  // namespace vantor
