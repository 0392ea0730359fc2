#pragma once
// The site window's terminal table as the window tests drive it: open it, wait for the store's rows, read
// cells, select rows as shown.
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QtTest>

#include <functional>
#include <initializer_list>

#include "GuiTestBase.h"
#include "app/site/SitePanel.h"

namespace testsupport {

inline TSitePanel* OpenSite(const TWindowFixture& f) {
    f.click("btnSite");
    return f.window->SitePanel();
}

// Reads the store again until `ready` holds for the table.
inline bool WaitTable(TSitePanel* site, const std::function<bool(const TSiteTerminalModel&)>& ready) {
    return QTest::qWaitFor(
        [&] {
            QSignalSpy refreshed(site, &TSitePanel::refreshed);
            site->Refresh();
            return refreshed.wait(5000) && ready(*site->Model());
        },
        10000);
}

inline QString Cell(const TSiteTerminalModel& model, int row, int column) {
    return model.index(row, column).data().toString();
}

inline int RowNamed(const TSiteTerminalModel& model, const QString& name) {
    for (int row = 0; row < model.rowCount(); ++row)
        if (Cell(model, row, TSiteTerminalModel::Name) == name) return row;
    return -1;
}

inline void SelectRows(const TWindowFixture& f, std::initializer_list<int> rows) {
    auto* table = f.find<QTableView>("tblSite");
    table->clearSelection();
    for (int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The table's row (as shown, sorted) of the model's row.
inline int ShownRow(const TWindowFixture& f, int modelRow) {
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(f.find<QTableView>("tblSite")->model());
    return proxy->mapFromSource(proxy->sourceModel()->index(modelRow, 0)).row();
}

}  // namespace testsupport
