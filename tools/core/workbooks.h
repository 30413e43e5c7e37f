#pragma once

#include <QString>
#include <QStringList>

// The workbooks a tool finds in a folder.
namespace core {

/// Whether a file name counts as a workbook: the text after its last "." is
/// xls, xlsx or et in any letter case. Nothing is opened, so office lock files
/// (~$a.xlsx) count too and fail later, when read.
bool isWorkbookName(const QString &fileName);

/// The workbooks among `paths` (full or relative paths), in their order.
QStringList workbooksAmong(const QStringList &paths);

/// The workbooks of a folder and all its subfolders, depth first: a folder's
/// own files (sorted by name, case ignored) before its subfolders (sorted
/// the same way, each with its own subfolders). Absolute paths.
QStringList findWorkbooks(const QString &folder);

/// Every file under `folder`, workbook or not, depth first: a folder's own
/// files first, then each subfolder in turn, both in the order the file
/// system lists them. Paths as `folder` is written; nothing for an empty
/// text or a path that is no folder.
QStringList walkFolder(const QString &folder);

// Both walks skip links to folders (a link back up cannot loop) and folders
// that cannot be listed.

/// A workbook a run could not read, and why (the reader's short reason).
struct Skipped
{
    QString path;
    QString reason;
};

/// The log text of a skipped workbook: "无法读取[" + file name + "]：" + reason.
QString skippedText(const Skipped &skipped);

} // namespace core
