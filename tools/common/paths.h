#pragma once

#include <QDateTime>
#include <QString>

class QWidget;

namespace toolscommon {

class Prompts;

/// A file the program opens at run time ("tavo.ico", "lib/...pdf"): the path in
/// the working directory when the file is there, else the path beside the
/// executable when it is there, else the working-directory path (which then
/// does not exist, and opening it quietly does nothing).
QString runtimeFile(const QString &relativePath);

/// The user's Desktop folder, or the home folder when there is none.
QString desktopFolder();

/// `name` inside desktopFolder().
QString desktopPath(const QString &name);

/// Local time as 20 digits: yyyyMMddHHmmss and six digits of microseconds.
QString timeStamp();
QString timeStamp(const QDateTime &local, int microsecond);

/// The proposed name of an output workbook: desktopPath(prefix + timeStamp() + ".xlsx").
QString proposedOutputPath(const QString &prefix);

/// The workbook open dialog of every tool ("打开表格文件", Desktop, the
/// spreadsheet filter); the empty text when cancelled.
QString askWorkbook(Prompts &prompts, QWidget *parent);

/// The output save dialog of every tool: `caption`, proposedOutputPath(prefix),
/// "Excel文件(*.xlsx)"; the empty text when cancelled.
QString askOutputXlsx(Prompts &prompts, QWidget *parent, const QString &caption, const QString &prefix);

} // namespace toolscommon
