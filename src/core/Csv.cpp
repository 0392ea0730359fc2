#include "core/Csv.h"

#include <QStringDecoder>

namespace vantor {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

bool AllBlank(const QString& s) {
    for (const QChar c : s)
        if (!IsBlank(c)) return false;
    return true;
}

QString LineText(int line) {
    return QStringLiteral("第 %1 行：").arg(line);
}

}  // namespace

TDecodedText DecodeText(QByteArrayView bytes) {
    TDecodedText out;
    if (bytes.startsWith(QByteArrayView(kBom, 3))) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out.text = utf8.decode(bytes.sliced(3));
        out.encoding = TTextEncoding::Utf8Bom;
        return out;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        out.text = std::move(text);
        return out;
    }
    // GB18030 maps every byte sequence, so the bytes are never refused; what it cannot read shows as U+FFFD.
    QStringDecoder gb("GB18030", QStringDecoder::Flag::Stateless);
    out.text = gb.isValid() ? gb.decode(bytes) : text;
    out.encoding = TTextEncoding::Gb18030;
    return out;
}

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
            if (i < n && text[i] == u'"') {
                anyQuoted = true;
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        table.error = LineText(opened) + QStringLiteral("引号没有闭合");
                        return table;
                    }
                    const QChar c = text[i];
                    if (c == u'"') {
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
                ++i;
                continue;
            }
            takeBreak();
            break;
        }
        const bool blank = !anyQuoted && record.fields.size() == 1 && AllBlank(record.fields.front());
        if (!blank) table.records.append(std::move(record));
    }
    return table;
}

TCsvTable ReadCsv(QByteArrayView bytes) {
    TDecodedText decoded = DecodeText(bytes);
    TCsvTable table = ParseCsv(decoded.text);
    table.encoding = decoded.encoding;
    return table;
}

QHash<QString, int> CsvColumns(const QStringList& header) {
    QHash<QString, int> columns;
    for (int i = 0; i < header.size(); ++i) {
        const QString name = header[i].trimmed().toLower();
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
    QByteArray out = byteOrderMark ? QByteArray(kBom, 3) : QByteArray();
    out += text.toUtf8();
    return out;
}

}  // namespace vantor
