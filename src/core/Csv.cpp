/*
 * Reads CSV from bytes of unknown encoding and writes it back as UTF-8. Reading first settles one
 * encoding for the whole input and collects the lines that do not fit it; only input without such
 * lines is parsed into records. Writing puts a ' before text that a spreadsheet would run as a
 * formula, and parsing takes that mark off again, so the two sides must change together. Line
 * numbers start at 1 and count physical lines, in decoding and parsing alike.
 */
#include "core/Csv.h"

#include <QStringDecoder>
#include <algorithm>

namespace vantor {

namespace {

// The array also holds a terminating zero, so its users pass the length 3 themselves.
constexpr char kBom[] = "\xEF\xBB\xBF";

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// True for an empty string too, which is how ParseCsv recognises an empty line.
bool AllBlank(const QString& s) {
    for (const QChar c : s)
        if (!IsBlank(c)) return false;
    return true;
}

QString LineText(int line) {
    return QStringLiteral("第 %1 行：").arg(line);
}

// The lines of `bytes` as the CSV reader counts them (CR LF, LF or CR ends one), without their breaks.
QList<QByteArrayView> Lines(QByteArrayView bytes) {
    // Splitting before the encoding is known works because neither UTF-8 nor GB18030 uses the CR
    // or LF byte inside a longer character. "a\r\n\nb" gives "a", "" and "b"; a break at the very
    // end adds no empty line.
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        lines.append(bytes.sliced(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines.append(bytes.sliced(start));
    return lines;
}

bool Ascii(QByteArrayView line) {
    for (const char c : line)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool Reads(QStringDecoder::Encoding encoding, QByteArrayView line) {
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    // decode() only returns a proxy; turning it into a QString does the decoding, and hasError()
    // means nothing before that.
    [[maybe_unused]] const QString text = decoder.decode(line);
    return !decoder.hasError();
}

bool ReadsGb18030(QByteArrayView line) {
    QStringDecoder decoder("GB18030", QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(line);
    // Qt may have no GB18030 converter on a platform. The decoder is then invalid and the line
    // counts as unreadable.
    return decoder.isValid() && !decoder.hasError();
}

QString Utf8Text(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return utf8.decode(bytes);
}

}  // namespace

TDecodedText DecodeText(QByteArrayView bytes) {
    TDecodedText out;
    if (bytes.startsWith(QByteArrayView(kBom, 3))) {
        const QByteArrayView rest = bytes.sliced(3);
        out.encoding = TTextEncoding::Utf8Bom;
        out.text = Utf8Text(rest);
        // The line-by-line search runs only after the whole text has failed. The mark contains no
        // line break, so numbers counted in `rest` hold for the file too.
        if (!Reads(QStringDecoder::Utf8, rest)) {
            const QList<QByteArrayView> lines = Lines(rest);
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (!Reads(QStringDecoder::Utf8, lines[i])) out.badLines.append(static_cast<int>(i + 1));
        }
        return out;
    }
    if (Reads(QStringDecoder::Utf8, bytes)) {
        out.text = Utf8Text(bytes);
        return out;
    }
    // Some line is not UTF-8. Judged line by line, since one row pasted from another program must not turn
    // the whole file into the wrong characters.
    QList<int> utf8Lines, otherLines;
    const QList<QByteArrayView> lines = Lines(bytes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // An ASCII line reads the same in both encodings, so it has no vote.
        if (Ascii(lines[i])) continue;
        (Reads(QStringDecoder::Utf8, lines[i]) ? utf8Lines : otherLines).append(static_cast<int>(i + 1));
    }
    // A tie goes to UTF-8. With three UTF-8 lines and one other, the text stays UTF-8 and that one
    // line is reported; with one against three, GB18030 is tried.
    if (utf8Lines.size() >= otherLines.size()) {
        out.text = Utf8Text(bytes);
        out.badLines = otherLines;
        return out;
    }
    // Mostly GB18030: a GB18030 line may be valid UTF-8 by chance (a name of two characters often is), so
    // those are read as GB18030 too; lines GB18030 cannot read either are bad.
    out.encoding = TTextEncoding::Gb18030;
    QStringDecoder gb("GB18030", QStringDecoder::Flag::Stateless);
    out.text = gb.decode(bytes);
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (!ReadsGb18030(lines[i])) out.badLines.append(static_cast<int>(i + 1));
    return out;
}

QString BadLinesText(const TDecodedText& decoded) {
    if (decoded.badLines.isEmpty()) return {};
    constexpr qsizetype kShown = 10;
    QStringList numbers;
    for (qsizetype i = 0; i < std::min(kShown, decoded.badLines.size()); ++i)
        numbers << QString::number(decoded.badLines[i]);
    QString lines = QStringLiteral("第 ") + numbers.join(u'、') + QStringLiteral(" 行");
    // With 12 bad lines the first ten numbers are listed, then the total of 12.
    if (decoded.badLines.size() > kShown) lines += QStringLiteral("等 %1 行").arg(decoded.badLines.size());
    switch (decoded.encoding) {
        case TTextEncoding::Utf8Bom:
            return lines +
                   QStringLiteral("不是 UTF-8 文字（文件开头标明是 UTF-8），请把整个文件存为同一种编码");
        case TTextEncoding::Utf8:
            return lines + QStringLiteral(
                               "不是 UTF-8 文字（文件其余各行是 UTF-8），可能是从别的程序粘贴的，"
                               "请把整个文件存为同一种编码");
        case TTextEncoding::Gb18030:
            break;
    }
    return lines + QStringLiteral("既不是 UTF-8 也不是 GB18030 文字，请把整个文件存为同一种编码");
}

// Walks the text once with `i`, one record per outer pass and one field per inner pass. On an
// error it returns at once with `error` set, and the records read before it are still in the
// table, so look at `error` first.
TCsvTable ParseCsv(const QString& text) {
    TCsvTable table;
    const qsizetype n = text.size();
    qsizetype i = 0;
    int line = 1;
    // A line break of any kind at `i`: moves past it and counts the line.
    const auto takeBreak = [&]() -> bool {
        if (i >= n) return false;
        if (text[i] == u'\r') {
            ++i;
            if (i < n && text[i] == u'\n') ++i;
        } else if (text[i] == u'\n') {
            ++i;
        } else {
            return false;
        }
        ++line;
        return true;
    };
    while (i < n) {
        TCsvRecord record;
        record.line = line;
        bool anyQuoted = false;
        for (;;) {
            QString field;
            // A quote opens a quoted field only as the very first character; after a blank it is
            // ordinary text.
            if (i < n && text[i] == u'"') {
                anyQuoted = true;
                // An unclosed quote runs to the end of the text, so the error names the line where
                // it opened.
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        table.error = LineText(opened) + QStringLiteral("引号没有闭合");
                        return table;
                    }
                    const QChar c = text[i];
                    if (c == u'"') {
                        // A doubled quote stands for one quote character and must be tested before
                        // the closing quote.
                        if (i + 1 < n && text[i + 1] == u'"') {
                            field += u'"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (c == u'\r' || c == u'\n') {
                        const qsizetype at = i;
                        takeBreak();
                        field += text.mid(at, i - at);  // the line break as written
                        continue;
                    }
                    field += c;
                    ++i;
                }
                while (i < n && IsBlank(text[i])) ++i;
                if (i < n && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n') {
                    table.error = LineText(line) + QStringLiteral("引号后面还有文字");
                    return table;
                }
            } else {
                const qsizetype start = i;
                while (i < n && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n') ++i;
                field = text.mid(start, i - start);
            }
            record.fields.append(CsvCellText(std::move(field)));
            if (i < n && text[i] == u',') {
                // Going round again after the comma gives "a," its second, empty field even at the
                // end of the text.
                ++i;
                continue;
            }
            takeBreak();
            break;
        }
        // A line of nothing but blanks is dropped, but a lone "" is kept as a record with one
        // empty field.
        const bool blank = !anyQuoted && record.fields.size() == 1 && AllBlank(record.fields.front());
        if (!blank) table.records.append(std::move(record));
    }
    return table;
}

TCsvTable ReadCsv(QByteArrayView bytes) {
    const TDecodedText decoded = DecodeText(bytes);
    TCsvTable table;
    if (decoded.badLines.isEmpty())
        table = ParseCsv(decoded.text);
    else
        table.error = BadLinesText(decoded);
    // Set last, because the assignment from ParseCsv replaces the whole table.
    table.encoding = decoded.encoding;
    return table;
}

QHash<QString, int> CsvColumns(const QStringList& header) {
    QHash<QString, int> columns;
    for (int i = 0; i < header.size(); ++i) {
        const QString name = header[i].trimmed().toLower();
        // The first of several equal names wins: "ID, Name ,id" gives id 0 and name 1. Look names
        // up trimmed and in lower case.
        if (!columns.contains(name)) columns.insert(name, i);
    }
    return columns;
}

namespace {

// What a spreadsheet takes for the start of a formula.
bool StartsFormula(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// True when `field` is any number of ' (none too) and then a formula's first character: CsvField writes one
// ' more before it.
bool NeedsQuoteMark(const QString& field) {
    // Skipping the marks already there keeps the round trip exact: =1 is written '=1 and '=1 is
    // written ''=1, and reading removes one mark from each. 'abc is left alone both ways.
    qsizetype i = 0;
    while (i < field.size() && field[i] == u'\'') ++i;
    return i < field.size() && StartsFormula(field[i]);
}

}  // namespace

QString CsvCellText(QString field) {
    if (field.startsWith(u'\'') && NeedsQuoteMark(field)) field.remove(0, 1);
    return field;
}

QString CsvField(const QString& text) {
    // The mark goes on before the quoting, so it ends up inside the quotes: =a"b becomes "'=a""b".
    const QString field = NeedsQuoteMark(text) ? u'\'' + text : text;
    // A tab after the mark still gets its quotes, or a line of nothing but it would read as blank.
    const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\r') ||
                       field.contains(u'\n') ||
                       (!text.isEmpty() && (IsBlank(text.front()) || IsBlank(text.back())));
    if (!quote) return field;
    QString out = field;
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

QString CsvLine(const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) line += u',';
        line += CsvField(fields[i]);
    }
    return line + QStringLiteral("\r\n");
}

QByteArray WriteCsv(const QList<QStringList>& records, bool byteOrderMark) {
    QString text;
    for (const QStringList& r : records) text += CsvLine(r);
    // With the mark in front, DecodeText takes the file as UTF-8 without weighing its lines.
    QByteArray out = byteOrderMark ? QByteArray(kBom, 3) : QByteArray();
    out += text.toUtf8();
    return out;
}

}  // namespace vantor
