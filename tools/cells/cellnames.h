#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace cells {

/// The column number (1 to 26) of one of the 26 upper-case letters "A" to
/// "Z", or 0 for any other text (two letters, a digit, the empty text). These
/// single letters are the only columns the cell tool accepts.
int dicAZ(const QString &letter);

/// The clean-up of the cell list and summary letter boxes: every space
/// deleted, "，" turned into ",", upper case, leading and trailing commas
/// stripped, then split at ",". Inner empty names stay ("C6,,D7" gives three
/// names); nothing left gives the empty list.
QStringList splitNames(const QString &boxText);

/// A condition's letter box (detail or filter column): spaces deleted, upper case.
QString cleanLetter(const QString &boxText);

/// One cell of a worksheet: 0-based column, 1-based row.
struct CellName
{
    int column = 0;
    int row = 1; ///< rows past the largest sheet are kept as kMaxRows + 1
};

/// Reads a cell name such as "C6": one of the 26 letters, then a whole row
/// number of 1 or more (optional sign, surrounding white space, any script's
/// decimal digits, single underscores between digits). Nothing for every
/// other name: two letters, an empty name, a row that is no whole number,
/// row 0 or below.
std::optional<CellName> readCellName(const QString &name);

/// The refusal of a run over no workbooks: "请选择文件夹，或无xlsx文件。"
QString noWorkbooksText();

/// The message that refuses a run over a cell name readCellName() refuses.
QString badCellNameMessage(const QString &name);

/// The first name of `names` that readCellName() refuses, if any.
std::optional<QString> firstBadCellName(const QStringList &names);

/// The first checks of an extraction and of a summary, in the window's order:
/// `names` becomes the split cell list; no workbooks gives noWorkbooksText(),
/// no names `noNamesText`, a name readCellName() refuses its message.
/// The empty text when all pass.
QString checkCellList(const QStringList &files, const QString &cellList, const QString &noNamesText,
                      QStringList &names);

} // namespace cells
