#include "valueview.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>

namespace toolscommon {

QString cellText(const sheets::Value &value)
{
    return sheets::viewText(value);
}

QStandardItemModel *showValues(QTableView *view, const QStringList &headers, const sheets::Table &table,
                               int firstRow, int columns)
{
    if (columns < 0)
        columns = headers.size();
    const int rows = std::max(0, static_cast<int>(table.size()) - firstRow);
    auto *model = new QStandardItemModel(rows, columns, view);
    model->setHorizontalHeaderLabels(headers);
    for (int r = 0; r < rows; ++r) {
        const sheets::Row &row = table[static_cast<size_t>(firstRow + r)];
        const int n = std::min(columns, static_cast<int>(row.size()));
        for (int c = 0; c < n; ++c)
            model->setItem(r, c, new QStandardItem(cellText(row[static_cast<size_t>(c)])));
    }
    showModel(view, model);
    return model;
}

void showModel(QTableView *view, QStandardItemModel *model)
{
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    // The header clamps its default to the font's minimum section size,
    // which the CJK fonts push above 20.
    QHeaderView *rows = view->verticalHeader();
    rows->setMinimumSectionSize(std::min(rows->minimumSectionSize(), 20));
    rows->setDefaultSectionSize(20);
    view->setAlternatingRowColors(true);
    view->resizeColumnsToContents();
    view->resizeRowsToContents();
    // Fitting the columns leaves the last one at its fitted width until the
    // view is next resized; switching the stretch on again widens it now.
    QHeaderView *columns = view->horizontalHeader();
    columns->setStretchLastSection(false);
    columns->setStretchLastSection(true);
}

} // namespace toolscommon
