// Speed of the condition language: evaluations per second of typical filled
// conditions, a whole lookup's worth of label-scheme rows and cell-scheme
// cells (fill + evaluate), how long hostile inputs take to fail, and
// `pelmix-cli eval --jsonl` end to end on 200,000 typical conditions.
// Prints the figures; asserts nothing.
#include "condition.h"

#include "clirun.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body` in rounds until a quarter second has passed; returns calls per second.
template<typename Body>
double perSecond(Body body)
{
    long long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 10000; ++i)
            body();
        calls += 10000;
        elapsed = secondsSince(start);
    } while (elapsed < 0.25);
    return double(calls) / elapsed;
}

volatile int sink = 0;

void expression(const char *name, const QString &text)
{
    const double holds = perSecond([&] { sink += sheets::tiaojianHoldsNonZero(text); });
    const double values = perSecond([&] { sink += sheets::EvalTiaojian(text).has_value(); });
    std::printf("  %-44s %10.0f holds/s %10.0f values/s\n", name, holds, values);
}

void labelScheme()
{
    const QHash<QString, int> columns{{QStringLiteral("姓名"), 0}, {QStringLiteral("性别"), 1},
                                      {QStringLiteral("年龄"), 2}, {QStringLiteral("部门"), 3}};
    const auto prep = sheets::PrepLabelTiaojian(
        QStringLiteral("'【性别】'=='男' and 【年龄】>=18 or '【部门】' in ('财务', '人事')"), columns);
    constexpr int rows = 100000;
    std::vector<QStringList> table;
    table.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        table.push_back({QStringLiteral("张三%1").arg(r), r % 2 ? QStringLiteral("男") : QStringLiteral("女"),
                         QString::number(r % 60), r % 3 ? QStringLiteral("财务") : QStringLiteral("销售")});
    }
    const auto start = Clock::now();
    int held = 0;
    for (const QStringList &row : table) {
        const QString filled = sheets::FillLabelTiaojian(prep.tiaojian, [&row](int column) -> std::optional<QString> {
            return row.value(column);
        });
        held += sheets::tiaojianHoldsNonZero(filled);
    }
    const double s = secondsSince(start);
    std::printf("  label scheme, %d rows (fill + test)          %8.1f ms  %10.0f rows/s  (%d hold)\n", rows,
                s * 1000, rows / s, held);
}

void cellScheme()
{
    const QString wrapped = sheets::WrapCellTiaojian(QStringLiteral("x>3 and x<=10"));
    constexpr int cells = 100000;
    QStringList texts;
    for (int i = 0; i < cells; ++i)
        texts << QString::number(i % 20);
    const auto start = Clock::now();
    int held = 0;
    for (const QString &text : texts)
        held += sheets::tiaojianHoldsOne(sheets::FillCellTiaojian(wrapped, text, sheets::CellTiaojianMode::ByValue));
    const double s = secondsSince(start);
    std::printf("  cell scheme, %d cells (fill + test)         %8.1f ms  %10.0f cells/s (%d hold)\n", cells,
                s * 1000, cells / s, held);
}

void hostile(const char *name, const QString &text)
{
    const auto start = Clock::now();
    const bool ok = sheets::EvalTiaojian(text).has_value();
    std::printf("  %-44s %8.2f ms  %s\n", name, secondsSince(start) * 1000, ok ? "value" : "failure");
}

// 200,000 lines as a script writes them: filled conditions of the kinds
// above, their numbers and names varying, each a JSON string on its line.
void evalStream()
{
    constexpr int lines = 200000;
    const QStringList kinds = {
        QStringLiteral("1 if ( %1 >3 ) else 0"),
        QStringLiteral("1 if '张%2'=='张三' and %1>=18 else 0"),
        QStringLiteral("1 if '张三'=='张%2' else 0"),
        QStringLiteral("1 if '男'=='男' and %1>=18 or '财务' in ('财务', '人事') else 0"),
        QStringLiteral("1 if ( 3<%1.5<=10 ) else 0"),
        QStringLiteral("1 if ( 12345678901234567890123%2 > 5 ) else 0"),
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("conditions.jsonl"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    for (int i = 0; i < lines; ++i) {
        // The lowest placeholder takes the first value, as chained arg() does,
        // without its warning for the templates that have one placeholder.
        QString text = kinds[i % kinds.size()];
        const QString first = QString::number(i % 60);
        const QString second = i % 3 ? QString::number(i % 7) : QStringLiteral("三");
        if (text.contains(QLatin1String("%1")))
            text.replace(QLatin1String("%1"), first).replace(QLatin1String("%2"), second);
        else
            text.replace(QLatin1String("%2"), first);
        f.write(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + '\n');
    }
    f.close();
    const bench::CliRun r = bench::bestOf(3, {QStringLiteral("eval"), QStringLiteral("--jsonl")}, path);
    if (!r.ok) {
        std::printf("  pelmix-cli eval --jsonl failed\n");
        return;
    }
    std::printf("  %d lines                                 %8.3f s wall %6.3f s CPU %8.0f lines/s  peak %.1f MB\n",
                lines, r.wall, r.cpu, lines / r.wall, r.peakKiB / 1024.0);
    std::printf("  goal: <= 0.4 s\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (bench::isCliRunner(argc, argv))
        return bench::cliRunner(argc, argv);
    std::printf("Typical filled conditions (one core):\n");
    expression("1 if ( 12 >3 ) else 0", QStringLiteral("1 if ( 12 >3 ) else 0"));
    expression("1 if '张三'=='张三' and 20>=18 else 0", QStringLiteral("1 if '张三'=='张三' and 20>=18 else 0"));
    expression("1 if '张三'=='张三' else 0", QStringLiteral("1 if '张三'=='张三' else 0"));
    expression("1 if '男'=='男' and 35>=18 or '财务' in (...) else 0",
               QStringLiteral("1 if '男'=='男' and 35>=18 or '财务' in ('财务', '人事') else 0"));
    expression("1 if ( 3<7.5<=10 ) else 0", QStringLiteral("1 if ( 3<7.5<=10 ) else 0"));
    expression("1 if ( 123456789012345678901234 > 5 ) else 0",
               QStringLiteral("1 if ( 123456789012345678901234 > 5 ) else 0"));

    std::printf("\nWhole runs:\n");
    labelScheme();
    cellScheme();

    std::printf("\nHostile inputs (single evaluation):\n");
    hostile("100000 nested (", QString(100000, QLatin1Char('(')) + QLatin1Char('1') + QString(100000, QLatin1Char(')')));
    hostile("9**9**9**9", QStringLiteral("9**9**9**9"));
    hostile("'a'*10**12", QStringLiteral("'a'*10**12"));
    hostile("'a'*10**7 (largest text)", QStringLiteral("'a'*10**7"));
    hostile("2**99999 * 3 (largest integers)", QStringLiteral("2**99999 // 3 * 3"));
    hostile("1 M-digit literal", QString(1000000, QLatin1Char('7')));
    hostile("300 x (7**35000 * 7**35000)", QStringLiteral("(7**35000 * 7**35000 > 0) + ").repeated(300) + QLatin1Char('1'));
    hostile("300 x ('a'*10**7 > '')", QStringLiteral("('a' * 10**7 > '') + ").repeated(300) + QLatin1Char('1'));
    hostile("200000-term sum", QStringLiteral("1+").repeated(200000) + QLatin1Char('1'));
    hostile("5 M-character text literal", QLatin1Char('\'') + QString(5000000, QLatin1Char('a')) + QLatin1Char('\''));
    hostile("'b'+'a'*5e6 in 'a'*1e7", QStringLiteral("('b' + 'a'*5000000) in 'a'*10000000"));

    std::printf("\npelmix-cli eval --jsonl, typical conditions (best of 3):\n");
    evalStream();
    return sink == -1;
}
