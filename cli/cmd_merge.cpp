// merge: the merge window's template, folder check and merge in one run.
#include "args.h"
#include "commands.h"
#include "json.h"

#include "core/workbooks.h"
#include "loader.h"
#include "merge/merge.h"
#include "workbook.h"

#include <QThread>

#include <vector>

namespace cli {

int runMerge(const QStringList &words)
{
    const Args args(words,
                    {QStringLiteral("template"), QStringLiteral("label-row"), QStringLiteral("data-row"),
                     QStringLiteral("folder"), QStringLiteral("weishu"), QStringLiteral("order"),
                     QStringLiteral("out")},
                    {QStringLiteral("no-changshi"), QStringLiteral("skip-non-numeric-seq")});
    if (!args.positional().isEmpty())
        throw UsageError{QStringLiteral("takes no positional words")};
    const QString sample = args.required(QStringLiteral("template"));
    const QString folder = args.required(QStringLiteral("folder"));
    const QString outPath = args.required(QStringLiteral("out"));
    // The window's initial state: label row 4, data row 6, "尝试" ticked
    // with 8, the 序号 option off, the list in walk order.
    merge::LoadOptions options;
    options.labelRow = args.integer(QStringLiteral("label-row"), 4, 1, sheets::kMaxRows);
    options.dataRow = args.integer(QStringLiteral("data-row"), 6, 1, sheets::kMaxRows);
    options.changshi = !args.has(QStringLiteral("no-changshi"));
    options.weishu = args.integer(QStringLiteral("weishu"), 8, 2, 11);
    const bool skip = args.has(QStringLiteral("skip-non-numeric-seq"));
    const QString order = args.value(QStringLiteral("order")).value_or(QStringLiteral("walk"));
    if (order != QLatin1String("walk") && order != QLatin1String("name") && order != QLatin1String("name-desc"))
        throw UsageError{QStringLiteral("--order is name, name-desc or walk")};

    // The template as the window adds it from this sample, untouched.
    const QString labelText = merge::cleanLabelText(
        sheets::GetXlsColumns(sample, options.labelRow).join(QLatin1Char(',')));
    if (labelText.isEmpty()) {
        err(QStringLiteral("模板标签不能为空。"));
        return 2;
    }
    if (merge::templateName(sample).trimmed().isEmpty()) {
        err(QStringLiteral("模板名称不能为空。"));
        return 2;
    }
    if (skip && !merge::hasSeqLabel(labelText)) {
        err(QStringLiteral("勾选忽略序号为非数值的行时，合并模板中需有 序号 标签。"));
        return 2;
    }
    const QStringList labels = merge::templateLabels(labelText);

    merge::Tally tally;
    QStringList workbooks;
    const QStringList files = core::walkFolder(folder);
    tally.files = files.size();
    workbooks = core::workbooksAmong(files);
    tally.workbooks = workbooks.size();
    if (refuseOutputs({outPath}, QStringList{sample} + workbooks))
        return 2;

    // The list: every workbook that loaded, mergeable or not.
    std::vector<merge::CheckedWorkbook> list;
    merge::checkWorkbooks(workbooks, labels, options, QThread::idealThreadCount(), [&](merge::CheckedWorkbook &w) {
        tally.add(w);
        if (w.loaded)
            list.push_back(std::move(w));
        return true;
    });
    if (list.empty()) {
        err(QStringLiteral("没有文件。请浏览目录！"));
        return 2;
    }

    std::vector<int> rows(list.size());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    if (order != QLatin1String("walk")) {
        std::vector<merge::ListEntry> entries;
        entries.reserve(list.size());
        for (const merge::CheckedWorkbook &w : list)
            entries.push_back({w.name, w.path});
        rows = merge::nameOrder(entries, order == QLatin1String("name-desc"));
    }

    merge::Merger merger(labels, skip);
    for (const int i : rows) {
        const merge::CheckedWorkbook &w = list[static_cast<size_t>(i)];
        if (w.mergeable())
            merger.add(w.table);
    }
    try {
        merger.write(outPath);
    } catch (const sheets::SheetError &e) {
        err(QStringLiteral("合并保存错误：") + e.message());
        return 2;
    }
    out(QStringLiteral("{\"files\": %1, \"workbooks\": %2, \"mergeable\": %3, \"not_mergeable\": %4, \"rows\": %5}\n")
            .arg(tally.files)
            .arg(tally.workbooks)
            .arg(tally.mergeable)
            .arg(tally.notMergeable)
            .arg(static_cast<qulonglong>(merger.rowCount()))
            .toUtf8());
    return 0;
}

} // namespace cli
