// lookup: the two-table tool's lookup, with the window's checks, messages and
// result workbook.
#include "args.h"
#include "commands.h"
#include "json.h"

#include "core/refusal.h"
#include "loader.h"
#include "twotable/compare.h"
#include "twotable/lookup.h"
#include "twotable/tables.h"

#include <QRegularExpression>

namespace cli {

namespace {

using core::Refusal;
using twotable::LoadedTable;

// Left out, a row is the window's spin box at start.
int rowOption(const Args &args, const QString &name, int fallback)
{
    return args.integer(name, fallback, 1, 1048576);
}

twotable::Duplicates duplicatesOption(const Args &args)
{
    const QString v = args.value(QStringLiteral("dups")).value_or(QStringLiteral("all"));
    if (v == QLatin1String("all"))
        return twotable::Duplicates::All;
    if (v == QLatin1String("first"))
        return twotable::Duplicates::First;
    if (v == QLatin1String("last"))
        return twotable::Duplicates::Last;
    throw UsageError{QStringLiteral("--dups is all, first or last")};
}

// An empty condition is the unticked check box.
std::optional<QString> conditionOption(const Args &args, const QString &name)
{
    const std::optional<QString> v = args.value(name);
    if (!v || v->isEmpty())
        return std::nullopt;
    return v;
}

} // namespace

int runLookup(const QStringList &words)
{
    const Args args(words,
                    {QStringLiteral("a"), QStringLiteral("a-list"), QStringLiteral("a-label-row"),
                     QStringLiteral("a-data-row"), QStringLiteral("b"), QStringLiteral("b-label-row"),
                     QStringLiteral("b-data-row"), QStringLiteral("key"), QStringLiteral("match"),
                     QStringLiteral("return"), QStringLiteral("a-cond"), QStringLiteral("b-cond"),
                     QStringLiteral("rows"), QStringLiteral("dups"), QStringLiteral("not-found"),
                     QStringLiteral("out")},
                    {});
    if (!args.positional().isEmpty())
        throw UsageError{QStringLiteral("unexpected argument '%1'").arg(args.positional().first())};
    const bool fromList = args.has(QStringLiteral("a-list"));
    if (fromList == args.has(QStringLiteral("a")))
        throw UsageError{QStringLiteral("give either --a FILE or --a-list LIST")};
    int aLabelRow = 0;
    int aDataRow = 0;
    if (!fromList) {
        aLabelRow = rowOption(args, QStringLiteral("a-label-row"), 1);
        aDataRow = rowOption(args, QStringLiteral("a-data-row"), 2);
    }
    const QString bPath = args.required(QStringLiteral("b"));
    const int bLabelRow = rowOption(args, QStringLiteral("b-label-row"), 4);
    const int bDataRow = rowOption(args, QStringLiteral("b-data-row"), 6);
    const QString key = args.required(QStringLiteral("key"));
    const QString match = args.required(QStringLiteral("match"));
    const QString returns = args.required(QStringLiteral("return"));
    const QString outPath = args.required(QStringLiteral("out"));
    const twotable::Duplicates duplicates = duplicatesOption(args);
    const QString notFound = args.value(QStringLiteral("not-found")).value_or(twotable::defaultNotFoundText());
    std::optional<std::pair<int, int>> rows;
    if (const auto v = args.value(QStringLiteral("rows"))) {
        static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,9})\\s*-\\s*(\\d{1,9})\\s*$"));
        const QRegularExpressionMatch m = pattern.match(*v);
        if (!m.hasMatch())
            throw UsageError{QStringLiteral("--rows is FROM-TO, two whole numbers")};
        rows = {m.captured(1).toInt(), m.captured(2).toInt()};
    }

    QStringList inputs{bPath};
    if (!fromList)
        inputs << args.required(QStringLiteral("a"));
    if (refuseOutputs({outPath}, inputs))
        return 2;

    try {
        const auto [a, b] = twotable::loadBoth(
            {fromList ? QString() : args.required(QStringLiteral("a")), aLabelRow, aDataRow,
             fromList ? args.value(QStringLiteral("a-list")) : std::nullopt},
            {bPath, bLabelRow, bDataRow, std::nullopt});

        // What the user does in the window: parameters are set only on loaded
        // tables, and the return labels are added one by one.
        if (a.dataRows() < 1)
            throw Refusal{twotable::notLoadedText(twotable::AB::A)};
        if (b.dataRows() < 1)
            throw Refusal{twotable::notLoadedText(twotable::AB::B)};
        twotable::LookupForm form;
        form.aRows = a.dataRows();
        form.bRows = b.dataRows();
        form.keyLabel = key;
        form.matchLabel = match;
        for (const QString &label : returns.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const twotable::ReturnLabelAdd add = twotable::addReturnLabel(form.returnLabels, label);
            if (!add.error.isEmpty())
                throw Refusal{add.error};
            form.returnLabels = add.text;
        }
        // Setting the match label in the window makes the range the whole B table.
        form.from = rows ? rows->first : 1;
        form.to = rows ? rows->second : b.dataRows();
        form.aCondition = conditionOption(args, QStringLiteral("a-cond"));
        form.bCondition = conditionOption(args, QStringLiteral("b-cond"));

        const twotable::LookupCheck check = twotable::checkLookup(form, a.columns, b.columns);
        if (!check.ok())
            throw Refusal{check.error};
        const twotable::LookupResult result = twotable::runLookup(a.table, b.table, check.plan, duplicates);
        if (result.tooMany())
            throw Refusal{twotable::tooManyRowsMessage(result.lineCount)};
        try {
            twotable::writeLookup(outPath, a.table, b.table, check.plan, result, notFound);
        } catch (const std::exception &e) {
            throw Refusal{twotable::writeFailureMessage(outPath, e)};
        }
        out(QByteArray("{\"rows\": ") + QByteArray::number(static_cast<qulonglong>(result.lines.size()))
            + ", \"found\": " + QByteArray::number(result.found) + ", \"not_found\": "
            + QByteArray::number(result.notFound) + "}\n");
        for (const QString &warning : twotable::conditionWarnings(check.plan, result))
            warn(warning);
    } catch (const Refusal &r) {
        err(r.text);
        return 2;
    }
    return 0;
}

} // namespace cli
