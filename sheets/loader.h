#pragma once

#include "errors.h"
#include "value.h"

#include <QString>
#include <QStringList>

namespace sheets {

/// The two callers of the loader differ only in which values get a number
/// conversion attempt.
enum class LoadVariant { TwoTable, Merge };

/// The label rule: the text form of a label cell with the separators
/// (spaces, U+3000, tab, CR, LF, comma, ( ) * ' " \) deleted, "ColumnN" for an
/// empty result (N = 1-based column), and "2" appended once when an equal
/// label already stands in `earlier`.
QString makeLabel(const Value &raw, int column, const QStringList &earlier);

/// The conversion rule of a loaded data value (`raw` is the cell's raw value):
/// a number cell gives its integer when whole, a text exactNumber() when that
/// gives a number; every other value stays as it is.
Value convertValue(const Value &raw, LoadVariant variant, bool changshi, int weishu);

/// Loads the first sheet of a workbook as a table: row 0 the labels of sheet
/// row `labelR` (1-based), then every sheet row from `dataR` (or from the row
/// after the label row, when dataR <= labelR) to the last used row, each value
/// converted by the variant's rule. With `bDelYZJGlb` the first column labelled
/// "验证结果" is removed. A label row below the last row gives the empty table.
/// Throws ReadError when the workbook cannot be read.
Table loadTable(const QString &xlsPath, int labelR, int dataR, bool changshi, int weishu, bool bDelYZJGlb,
                LoadVariant variant);

/// As loadTable, but a failure gives the empty table; `reason`, when given,
/// receives the reason of a failure (without the path) or is cleared.
Table GetLstDicMoban(LoadVariant variant, const QString &xlsPath, int labelR, int dataR, bool changshi,
                     int weishu, bool bDelYZJGlb = true, QString *reason = nullptr);

/// The labels of one label row (1-based) of the first sheet; with
/// `bDelYZJGlb` every "验证结果" label is left out. Throws ReadError.
QStringList readLabels(const QString &xlsPath, int labelRow = 1, bool bDelYZJGlb = true);

/// As readLabels, but a failure or a missing label row gives the empty list.
QStringList GetXlsColumns(const QString &xlsPath, int labelRow = 1, bool bDelYZJGlb = true,
                          QString *reason = nullptr);

} // namespace sheets
