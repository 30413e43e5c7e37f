#pragma once

#include "value.h"

#include <QString>
#include <QStringList>

class QStandardItemModel;
class QTableView;

namespace toolscommon {

/// What a view shows for a value: its text form, except that the texts
/// "None" and "NaN" show as an empty cell.
QString cellText(const sheets::Value &value);

/// Builds a model of the rows table[firstRow..] with `columns` columns
/// (headers.size() when negative) and the given header labels (further
/// columns keep Qt's numbered header). A row shorter than `columns` leaves its
/// last cells without an item. The model is parented to `view`, set on it and
/// the view gets the settings of showModel(). The caller owns the model's
/// lifetime from then on (delete it or let the view take it along).
QStandardItemModel *showValues(QTableView *view, const QStringList &headers, const sheets::Table &table,
                               int firstRow = 0, int columns = -1);

/// Sets `model` on `view` with the settings of every value view: cells
/// editable by double click or click on a selected cell, rows 20 px high,
/// alternating row colours, last column stretched, columns and rows fitted to
/// their contents.
void showModel(QTableView *view, QStandardItemModel *model);

} // namespace toolscommon
