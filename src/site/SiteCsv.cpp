// The site's terminals as a CSV file an installer fills in a spreadsheet: name, address, location, tag.
#include <QHash>
#include <QSet>

#include "core/Csv.h"
#include "site/SiteDb.h"

namespace vantor {

namespace {

// Doubles as the header row of the export, whose records list their fields in this same order, so
// a change here needs the same change in ExportTerminalsCsv. Import looks columns up by name and
// takes them in any order.
const QStringList kColumns{QStringLiteral("name"), QStringLiteral("address"), QStringLiteral("location"),
                           QStringLiteral("tag")};

// The Chinese headers the window's export and an installer's own sheet use, for each column.
const QHash<QString, QStringList> kChineseHeaders{
    {QStringLiteral("name"), {QStringLiteral("名称"), QStringLiteral("名字")}},
    {QStringLiteral("address"), {QStringLiteral("地址")}},
    {QStringLiteral("location"), {QStringLiteral("位置")}},
    {QStringLiteral("tag"), {QStringLiteral("标签")}}};

QString At(int line) {
    return QStringLiteral("第 %1 行：").arg(line);
}

}  // namespace

// Checks the file against itself first and gathers the bad rows, so the installer sees them
// together; a file with errors never reaches the database. Failure leaves its reason in result and
// the single lines in rowErrors, and imported is assigned only after the commit.
TTerminalImport TSiteDb::ImportTerminalsCsv(QByteArrayView bytes) {
    TTerminalImport out;
    const QString action = QStringLiteral("导入终端");
    const auto invalid = [&](const QString& reason) {
        out.result = Fail(TSiteFault::Invalid, action, reason);
        return out;
    };
    const TCsvTable table = ReadCsv(bytes);
    // A table can carry an error and still hold records. The error joins rowErrors at once, so the
    // file is refused below even when the rows that were read are good.
    if (!table) out.rowErrors << table.error;
    if (table.records.isEmpty()) return invalid(table ? QStringLiteral("文件是空的") : table.error);

    QHash<QString, int> columns = CsvColumns(table.records.front().fields);
    // The English header wins over a Chinese one, and the spelling listed first wins over the
    // next: a sheet with both 名称 and 名字 takes its names from 名称.
    for (auto it = kChineseHeaders.constBegin(); it != kChineseHeaders.constEnd(); ++it)
        for (const QString& chinese : *it)
            if (!columns.contains(it.key()) && columns.contains(chinese))
                columns.insert(it.key(), columns[chinese]);
    QStringList missing;
    for (const QString& required : {QStringLiteral("name"), QStringLiteral("address")})
        if (!columns.contains(required)) missing << required;
    if (!missing.isEmpty()) {
        out.rowErrors.prepend(At(table.records.front().line) + QStringLiteral("表头缺少列 ") +
                              missing.join(QStringLiteral("、")) +
                              QStringLiteral("（需要 name、address，可选 location、tag；"
                                             "也可写作 名称、地址、位置、标签）"));
        return invalid(out.rowErrors.join(QStringLiteral("；")));
    }
    const auto field = [&](const QStringList& fields, const QString& column) {
        // A missing optional column and a row shorter than the header both give an empty string,
        // so the index can't run past the row's end.
        const int i = columns.value(column, -1);
        return i >= 0 && i < fields.size() ? fields[i].trimmed() : QString();
    };

    // The file against itself.
    QList<QPair<int, TSiteTerminal>> rows;
    QHash<QString, int> names, addresses;
    for (qsizetype r = 1; r < table.records.size(); ++r) {
        const TCsvRecord& record = table.records[r];
        bool empty = true;
        for (const QString& f : record.fields) empty = empty && f.trimmed().isEmpty();
        if (empty) continue;  // a spreadsheet's trailing ",,,"
        const QString at = At(record.line);
        TSiteTerminal t;
        t.name = field(record.fields, QStringLiteral("name"));
        t.location = field(record.fields, QStringLiteral("location"));
        t.tag = field(record.fields, QStringLiteral("tag"));
        const QString address = field(record.fields, QStringLiteral("address"));
        bool ok = true;
        if (t.name.isEmpty()) {
            out.rowErrors << at + QStringLiteral("名称为空");
            ok = false;
        } else if (names.contains(t.name)) {
            out.rowErrors
                << at + QStringLiteral("名称“%1”与第 %2 行重复").arg(t.name).arg(names.value(t.name));
            ok = false;
        } else {
            names.insert(t.name, record.line);
        }
        QString canonical, problem;
        if (address.isEmpty()) {
            out.rowErrors << at + QStringLiteral("地址为空");
            ok = false;
        } else if (!SiteAddress(address, canonical, problem)) {
            out.rowErrors << at + problem;
            // Compared in the form SiteAddress gives, not as typed, so two spellings it reduces to
            // one count as a repeat.
            ok = false;
        } else if (addresses.contains(canonical)) {
            out.rowErrors << at + QStringLiteral("地址 %1 与第 %2 行重复")
                                      .arg(canonical)
                                      .arg(addresses.value(canonical));
            ok = false;
        } else {
            addresses.insert(canonical, record.line);
        }
        t.address = canonical;
        if (ok) rows.append({record.line, t});
    }
    if (!out.rowErrors.isEmpty())
        return invalid(QStringLiteral("%1 处错误，没有导入任何终端").arg(out.rowErrors.size()));
    if (rows.isEmpty()) return invalid(QStringLiteral("文件里没有终端"));

    // The file against the store, all in one transaction: any row refused and none is kept.
    TWrite write(*this);
    if (!write) {
        out.result = SqlFail(write.Error(), action);
        return out;
    }
    for (const auto& [line, t] : rows) {
        // AddTerminalIn leaves the transaction to its caller; AddTerminal would try to begin a
        // second one inside this one. It also sees the rows added earlier in this loop.
        const TSiteResult r = AddTerminalIn(t);
        if (r) continue;
        // A conflict or an invalid value concerns one row, so the loop goes on to find more.
        // Another fault concerns the database itself and ends the import with its own message.
        if (r.fault != TSiteFault::Conflict && r.fault != TSiteFault::Invalid) {
            out.result = r;
            return out;
        }
        // The store's own reason, without its "<file>: 无法登记终端“x”：" before it.
        const QString prefix =
            Fail(r.fault, QStringLiteral("登记终端“") + t.name + QStringLiteral("”"), QString()).text;
        // The prefix comes from Fail with an empty reason and must match the action text in
        // AddTerminalIn. If the wordings drift apart, the row shows the whole message instead of
        // the bare reason.
        out.rowErrors << At(line) + (r.text.startsWith(prefix) ? r.text.mid(prefix.size()) : r.text);
    }
    if (!out.rowErrors.isEmpty())
        return invalid(QStringLiteral("%1 处错误，没有导入任何终端").arg(out.rowErrors.size()));
    if (!write.Commit()) {
        out.result = SqlFail(write.Error(), action);
        return out;
    }
    out.imported = static_cast<int>(rows.size());
    return out;
}

TSiteResult TSiteDb::ExportTerminalsCsv(QByteArray& out) {
    QList<TSiteTerminal> terminals;
    if (TSiteResult r = Terminals(terminals, {}); !r) return r;
    QList<QStringList> records{kColumns};
    // Terminals known only from their callbacks are left out, since they may have no name, which
    // an import requires.
    for (const TSiteTerminal& t : terminals)
        if (t.registered) records.append({t.name, t.address, t.location, t.tag});
    out = WriteCsv(records);
    return {};
}

}  // namespace vantor
