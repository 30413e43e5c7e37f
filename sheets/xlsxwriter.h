#pragma once

#include "errors.h"
#include "value.h"

#include <QString>

#include <functional>

namespace sheets {

/// Fills `out` with the values of row i (0-based); called in order, possibly
/// more than once per row (once to check limits, once to write).
using RowSource = std::function<void(size_t i, Row &out)>;

/// Writes a new .xlsx workbook with one sheet of `rowCount` rows: integers and
/// doubles become number cells that read back bit for bit, texts text cells,
/// the empty text an empty cell. Values a number cell cannot hold (NaN, the
/// infinities, integers a double does not hold exactly) are written as text
/// cells with their text form. Rows stream into the package; the file is
/// written beside `path` under a temporary name and renamed into place, so a
/// failure leaves no partial file. Throws WriteError naming the path and the
/// reason, also before writing anything when a text exceeds 32,767
/// characters, or the rows exceed 1,048,576 or the columns 16,384.
void writeXlsx(const QString &path, size_t rowCount, const RowSource &rowAt,
               const QString &sheetName = QStringLiteral("Sheet1"));

/// Convenience form for rows already in memory.
void writeXlsx(const QString &path, const Table &rows, const QString &sheetName = QStringLiteral("Sheet1"));

} // namespace sheets
