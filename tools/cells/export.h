#pragma once

#include "value.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cells {

/// The texts of the result view as the export reads them: each column's
/// header label (nothing where the column has Qt's numbered header) and each
/// row's display texts, one per column (empty where a cell has no item).
struct ShownTable
{
    std::vector<std::optional<QString>> headers;
    std::vector<QStringList> rows;
};

/// What the result view shows for the rows of a run: the given header
/// labels, `columns` columns, each value's view text.
ShownTable shownTable(const QStringList &headers, int columns, const sheets::Table &rows);

/// The title of the exported sheet: the folder followed by "(相同结构xlsx中单元格筛选)".
QString exportTitle(const QString &folder);

/// The rows of the exported sheet: the title, the header row ("Column " and
/// the 0-based column number where a column has no label), then every row
/// with each text turned into a cell by exportValue().
sheets::Table exportRows(const QString &folder, const ShownTable &shown, bool changshi);

/// The message of a failed export: the path and the reason.
QString exportFailureMessage(const QString &path, const QString &reason);

} // namespace cells
