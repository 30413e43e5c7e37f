#pragma once

#include "value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace twotable {

/// The pieces of a typed number list: white space and then commas are cut
/// from both ends, the rest is split at every comma. Pieces stay exactly as
/// typed (inner empty pieces and spaces included). An empty list means there
/// was nothing left to split.
QStringList parseNumberList(const QString &text);

/// The single label of a table made from a number list.
QString numberListLabel();

/// A loaded table from number-list pieces: the label row "数组", then one
/// row per piece holding the piece as text.
sheets::Table numberListTable(const QStringList &pieces);

/// Loads a workbook as the window loads its A or B table. On failure gives
/// nothing and sets `refusal` to the window's message: "无法读取文件 PATH：REASON"
/// when the file cannot be read, "标签行超出工作表的数据范围。" when the label row
/// lies below the sheet's last row.
std::optional<sheets::Table> loadWorkbookTable(const QString &path, int labelRow, int dataRow, QString &refusal);

/// "数组不能为空。": nothing left of a typed number list.
QString emptyNumberListText();

/// A table loaded for a run without the window: the table (row 0 its
/// labels), the labels' text forms and label → column.
struct LoadedTable
{
    sheets::Table table;
    QStringList labels;
    QHash<QString, int> columns;
    int dataRows() const { return static_cast<int>(table.size()) - 1; }
};

/// loadWorkbookTable() with its refusal thrown as a core::Refusal.
LoadedTable loadTable(const QString &path, int labelRow, int dataRow);

/// The table of a typed number list; throws core::Refusal with
/// emptyNumberListText() when nothing is left to split.
LoadedTable loadNumberList(const QString &typed);

/// Where a run without the window takes a table from: a workbook with its
/// label and data rows, or a typed number list.
struct TableSource
{
    QString path;
    int labelRow = 1;
    int dataRow = 2;
    std::optional<QString> numberList; ///< when given, the table is this list
};

/// loadTable() or loadNumberList(), as the source says.
LoadedTable loadSource(const TableSource &source);

/// Loads A and B at the same time, on two threads, with the outcome of
/// loading A and then B: the tables, or the refusal of A when both fail.
std::pair<LoadedTable, LoadedTable> loadBoth(const TableSource &a, const TableSource &b);

/// Label → 0-based column; of two equal labels the later column wins.
QHash<QString, int> columnsByLabel(const QStringList &labels);

/// Where the radio button of label `index` stands in its panel's grid: the
/// first ten labels on line 0, every further label on line 1.
struct GridCell
{
    int row;
    int column;
};
GridCell labelCell(int index);

} // namespace twotable
