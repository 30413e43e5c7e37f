#pragma once

#include "cellnames.h"
#include "run.h"

#include "value.h"
#include "workbook.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cells {

/// Everything a summary run reads from the window.
struct SummaryInput
{
    QStringList files;  ///< filesList
    QString cellList;   ///< txtShuzu; its first name is the identifier cell
    QString letters;    ///< txtHuizong
    int sheet = 1;      ///< spinBoxJiaohuanRowA
};

struct SummaryPlan
{
    QStringList cellNames; ///< lstColShuzu
    CellName identifier;
    QStringList letters;   ///< as typed, after the clean-up
    /// One 0-based column per distinct letter, in sheet order; empty when a
    /// letter is not one of the 26 (the run then finds nothing to sum up).
    std::vector<int> columns;
    int sheet = 1;
};

/// Checks the input in the window's order and prepares the run. Returns the
/// refusal message or the empty text; `plan.cellNames` is filled in either case.
QString prepareSummary(const SummaryInput &input, SummaryPlan &plan);

/// The summary template of a worksheet: a row of as many empty texts as the
/// sheet has columns, then each sheet row's cell texts.
sheets::Table GetexcelDataMoban(const sheets::Sheet &sheet);

/// The block of one worksheet: row 0 the identifier cell's raw value once
/// per column, then for each sheet row the cell texts of the columns (a
/// column beyond the sheet gives empty texts, so every block is as wide as
/// `columns`).
sheets::Table GetexcelDataHuiz(const sheets::Sheet &sheet, const CellName &identifier,
                               const std::vector<int> &columns);

/// The whole run: the first workbook's template with every readable
/// workbook's block beside it, all as long as the longest of them (shorter
/// ones padded with empty texts). A workbook that cannot be read is skipped
/// and reported; when it is the first one, or no letter is usable, the result
/// carries the refusal ("汇总模板没有内容。", "没有汇总内容。"). Workbooks are read
/// on `threads` threads.
RunResult runSummary(const QStringList &files, const SummaryPlan &plan, const RunHooks &hooks = {},
                     int threads = 1);

} // namespace cells
