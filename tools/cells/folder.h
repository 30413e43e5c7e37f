#pragma once

#include <QString>
#include <QStringList>

namespace cells {

/// Whether a file name counts as a workbook of the folder scan: the text
/// after its last "." is xls, xlsx or et in any letter case. Nothing is opened,
/// so office lock files (~$a.xlsx) count too and fail later, when read.
bool isWorkbookName(const QString &fileName);

/// The workbooks of a folder and all its subfolders, depth first: a folder's
/// own files (sorted by name) before its subfolders (sorted by name, each
/// with its own subfolders). Full paths. Unreadable subfolders and links to
/// folders are skipped.
QStringList findWorkbooks(const QString &folder);

/// The log text of a finished scan: the folder, the count and every file
/// name (without folder), HTML with "<br/>" line breaks.
QString scanLog(const QString &folder, const QStringList &files);

} // namespace cells
