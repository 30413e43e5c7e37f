#pragma once

#include "value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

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
