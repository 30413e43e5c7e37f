// The table loader: label rule, conversion rule and the row selection, over
// small workbooks that the test writes itself.
#include "loader.h"
#include "workbook.h"
#include "xlsxwriter.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace sheets;

Q_DECLARE_METATYPE(sheets::Value)
Q_DECLARE_METATYPE(sheets::LoadVariant)

namespace {

Value T(const char *s) { return Value(QString::fromUtf8(s)); }
Value I(const char *digits) { return Value(Integer(digits)); }

QString show(const Value &v)
{
    const char *kind = v.isText() ? "s" : v.isInteger() ? "i" : "f";
    return QStringLiteral("%1:%2").arg(QLatin1String(kind), textForm(v));
}

QString show(const Row &row)
{
    QStringList parts;
    for (const Value &v : row)
        parts << show(v);
    return parts.join(QStringLiteral(" | "));
}

} // namespace

class TestLoader : public QObject
{
    Q_OBJECT

private slots:
    void labelRule_data();
    void labelRule();
    void conversion_data();
    void conversion();
    void rowSelection_data();
    void rowSelection();
    void checkColumn();
    void valuesOfALoad();
    void failuresGiveTheEmptyResult();

private:
    QString write(const Table &rows);
    QTemporaryDir m_dir;
    int m_files = 0;
};

QString TestLoader::write(const Table &rows)
{
    const QString path = m_dir.filePath(QStringLiteral("t%1.xlsx").arg(++m_files));
    writeXlsx(path, rows);
    return path;
}

void TestLoader::labelRule_data()
{
    QTest::addColumn<Table>("cells");
    QTest::addColumn<QStringList>("labels");
    auto L = [](std::initializer_list<const char *> l) {
        QStringList r;
        for (const char *s : l)
            r << QString::fromUtf8(s);
        return r;
    };
    QTest::newRow("separators deleted") << Table{{T(" 姓 名 "), T("金额(元)"), T("金额（元）"), T("a,b*c'd\"e\\f\tg\r\nh　i")}}
                                         << L({"姓名", "金额元", "金额（元）", "abcdefghi"});
    QTest::newRow("case and full-width comma kept") << Table{{T("Ab，c")}} << L({"Ab，c"});
    QTest::newRow("three equal labels") << Table{{T("A"), T("A"), T("A")}} << L({"A", "A2", "A2"});
    QTest::newRow("suffix not compared again") << Table{{T("A2"), T("A"), T("A")}} << L({"A2", "A", "A2"});
    QTest::newRow("empty label") << Table{{T("x"), T("y"), T(" ")}} << L({"x", "y", "Column3"});
    QTest::newRow("empty label clashes") << Table{{T("Column3"), T("y"), T("")}, {T("1"), T("1"), T("1")}}
                                          << L({"Column3", "y", "Column32"});
    QTest::newRow("number label") << Table{{Value(2023.0), Value(1.5)}} << L({"2023.0", "1.5"});
}

void TestLoader::labelRule()
{
    QFETCH(Table, cells);
    QFETCH(QStringList, labels);
    const QString path = write(cells);
    QCOMPARE(GetXlsColumns(path, 1, true), labels);
    const Table table = GetLstDicMoban(LoadVariant::TwoTable, path, 1, 2, false, 8, false);
    QVERIFY(!table.empty());
    QStringList loaded;
    for (const Value &v : table[0])
        loaded << v.text();
    QCOMPARE(loaded, labels);
}

void TestLoader::conversion_data()
{
    QTest::addColumn<Value>("raw");
    QTest::addColumn<LoadVariant>("variant");
    QTest::addColumn<bool>("changshi");
    QTest::addColumn<int>("weishu");
    QTest::addColumn<Value>("expected");
    const auto two = LoadVariant::TwoTable;
    const auto merge = LoadVariant::Merge;
    // The examples of both variants with the callers' arguments.
    struct Case { const char *name; Value raw; Value twoTable; Value merged; };
    const Case cases[] = {
        {"number 7", Value(7.0), Value(7), Value(7)},
        {"number 3.14", Value(3.14), Value(3.14), Value(3.14)},
        {"number 1234567", Value(1234567.0), Value(1234567), Value(1234567.0)},
        {"number 1e-05", Value(1e-05), Value(1e-05), Value(1e-05)},
        {"text 0123", T("0123"), Value(123), Value(123)},
        {"text 12345678", T("12345678"), T("12345678"), T("12345678")},
        {"text 3.1415926", T("3.1415926"), Value(3.1415926), T("3.1415926")},
        {"text 1.2.3", T("1.2.3"), T("1.2.3"), T("1.2.3")},
        {"identity number", T("110101199003074512"), T("110101199003074512"), T("110101199003074512")},
        {"empty", T(""), T(""), T("")},
        {"text NaN", T("NaN"), Value(std::nan("")), Value(std::nan(""))},
        {"text inf", T("-inf"), Value(-INFINITY), Value(-INFINITY)},
        {"number 1e16", Value(1e16), I("10000000000000000"), I("10000000000000000")},
        {"number 1e300 keeps every digit", Value(1e300), Value(exactInteger(1e300)), Value(exactInteger(1e300))},
        {"full-width digits", T("１２３"), Value(123), Value(123)},
        {"spaces around", T(" 7 "), Value(7), Value(7)},
        {"underscore", T("1_0"), Value(10), Value(10)},
        {"double underscore stays", T("1__0"), T("1__0"), T("1__0")},
        {"thousands separator stays", T("1,000"), T("1,000"), T("1,000")},
        // No digit is lost: a whole text keeps every digit, a fraction becomes
        // a double only when the double shows the same digits.
        {"long text with a point", T("9007199254740993.5"), T("9007199254740993.5"), T("9007199254740993.5")},
        {"2^53+1 with a point", T("9007199254740993.0"), I("9007199254740993"), T("9007199254740993.0")},
        {"16-digit fraction", T("4.140000000000001"), Value(4.140000000000001), T("4.140000000000001")},
        {"17-digit fraction", T("0.30000000000000004"), Value(0.30000000000000004), T("0.30000000000000004")},
        {"fraction no double holds", T("0.3000000000000000444"), T("0.3000000000000000444"),
         T("0.3000000000000000444")},
        {"beyond the double range", T("1e400"), T("1e400"), T("1e400")},
        {"whole text with a point", T("12345678.0"), Value(12345678), T("12345678.0")},
        // Number cells by the length of their text form: "-0.0", "12345.0", "123456.0".
        {"number -0.0", Value(-0.0), Value(0), Value(0)},
        {"number 0", Value(0.0), Value(0), Value(0)},
        {"number -7", Value(-7.0), Value(-7), Value(-7)},
        {"number 12345", Value(12345.0), Value(12345), Value(12345)},
        {"number 123456", Value(123456.0), Value(123456), Value(123456.0)},
        {"number -123456", Value(-123456.0), Value(-123456), Value(-123456.0)},
        {"number 999999999999999", Value(999999999999999.0), I("999999999999999"), Value(999999999999999.0)},
        {"number 9999999999999998", Value(9999999999999998.0), I("9999999999999998"), Value(9999999999999998.0)},
        {"number -2.5", Value(-2.5), Value(-2.5), Value(-2.5)},
        {"number nan", Value(std::nan("")), Value(std::nan("")), Value(std::nan(""))},
    };
    for (const Case &c : cases) {
        QTest::addRow("%s (two-table)", c.name) << c.raw << two << false << 8 << c.twoTable;
        QTest::addRow("%s (merge)", c.name) << c.raw << merge << true << 8 << c.merged;
    }
    // The merge tool's check box and spin box.
    QTest::newRow("merge, 尝试 off: shorter than 8") << T("1234567") << merge << false << 3 << Value(1234567);
    QTest::newRow("merge, 尝试 off: 8 stays") << T("12345678") << merge << false << 11 << T("12345678");
    QTest::newRow("merge, weishu 11") << T("1234567890") << merge << true << 11 << Value(1234567890);
    QTest::newRow("merge, weishu 2") << T("12") << merge << true << 2 << T("12");
    QTest::newRow("two-table, weishu 11, no 尝试") << T("1234567890") << two << false << 11 << Value(1234567890);
}

void TestLoader::conversion()
{
    QFETCH(Value, raw);
    QFETCH(LoadVariant, variant);
    QFETCH(bool, changshi);
    QFETCH(int, weishu);
    QFETCH(Value, expected);
    QCOMPARE(show(convertValue(raw, variant, changshi, weishu)), show(expected));
}

void TestLoader::rowSelection_data()
{
    QTest::addColumn<int>("labelRow");
    QTest::addColumn<int>("dataRow");
    QTest::addColumn<QStringList>("firstCells"); // column A of every table row
    // Sheet: r1..r7 in column A, r4 empty (column B holds the rest).
    QTest::newRow("label 1, data 2") << 1 << 2 << QStringList{"r1", "r2", "r3", "", "r5", "r6", "r7"};
    QTest::newRow("label 2, data 5: rows 3 and 4 skipped") << 2 << 5 << QStringList{"r2", "r5", "r6", "r7"};
    QTest::newRow("data row not below the label row") << 3 << 2 << QStringList{"r3", "", "r5", "r6", "r7"};
    QTest::newRow("data row below the last row") << 1 << 9 << QStringList{"r1"};
    QTest::newRow("label row is the last row") << 7 << 8 << QStringList{"r7"};
    QTest::newRow("label row below the last row") << 8 << 9 << QStringList{};
}

void TestLoader::rowSelection()
{
    QFETCH(int, labelRow);
    QFETCH(int, dataRow);
    QFETCH(QStringList, firstCells);
    Table sheet;
    for (int r = 1; r <= 7; ++r) {
        if (r == 4)
            sheet.push_back({T(""), T("")});
        else
            sheet.push_back({Value(QStringLiteral("r%1").arg(r)), Value(QStringLiteral("b%1").arg(r))});
    }
    const QString path = write(sheet);
    const Table table = GetLstDicMoban(LoadVariant::TwoTable, path, labelRow, dataRow, false, 8, false);
    QStringList got;
    for (const Row &row : table) {
        QCOMPARE(row.size(), size_t(2));
        got << textForm(row[0]);
    }
    QCOMPARE(got, firstCells);
    QCOMPARE(GetXlsColumns(path, labelRow).isEmpty(), firstCells.isEmpty());
}

void TestLoader::checkColumn()
{
    const QString path = write({{T("a"), T("验证结果"), T("b"), T("验证结果")}, {T("1x"), T("ok"), T("2x"), T("no")}});
    const Table dropped = GetLstDicMoban(LoadVariant::Merge, path, 1, 2, true, 8, true);
    QCOMPARE(show(dropped[0]), QStringLiteral("s:a | s:b | s:验证结果2"));
    QCOMPARE(show(dropped[1]), QStringLiteral("s:1x | s:2x | s:no"));
    const Table kept = GetLstDicMoban(LoadVariant::Merge, path, 1, 2, true, 8, false);
    QCOMPARE(kept[0].size(), size_t(4));
    QCOMPARE(GetXlsColumns(path, 1, true), (QStringList{"a", "b"}));
    QCOMPARE(GetXlsColumns(path, 1, false), (QStringList{"a", "验证结果", "b", "验证结果2"}));
}

void TestLoader::valuesOfALoad()
{
    // Ragged rows are padded with empty texts to the sheet's width.
    const QString path = write({{T("名"), T("值"), T("备注")}, {T("x"), Value(7.0)}, {T("y"), Value(2.5), T("NaN")}});
    const Table table = GetLstDicMoban(LoadVariant::TwoTable, path, 1, 2, false, 8, false);
    QCOMPARE(table.size(), size_t(3));
    QCOMPARE(show(table[1]), QStringLiteral("s:x | i:7 | s:"));
    QCOMPARE(show(table[2]), QStringLiteral("s:y | f:2.5 | f:nan"));
}

void TestLoader::failuresGiveTheEmptyResult()
{
    QString reason;
    const QString missing = m_dir.filePath(QStringLiteral("missing.xlsx"));
    QVERIFY(GetLstDicMoban(LoadVariant::TwoTable, missing, 1, 2, false, 8, false, &reason).empty());
    QCOMPARE(reason, sheets::reason::missing());
    QVERIFY(GetXlsColumns(missing, 1, true, &reason).isEmpty());
    QCOMPARE(reason, sheets::reason::missing());
    QVERIFY_EXCEPTION_THROWN(loadTable(missing, 1, 2, false, 8, false, LoadVariant::TwoTable), ReadError);

    // A folder where a workbook belongs says so.
    QVERIFY(GetLstDicMoban(LoadVariant::TwoTable, m_dir.path(), 1, 2, false, 8, false, &reason).empty());
    QCOMPARE(reason, QStringLiteral("是文件夹，不是表格文件"));

    const QString notBook = m_dir.filePath(QStringLiteral("notes.xls"));
    QFile f(notBook);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("a,b,c\n1,2,3\n");
    f.close();
    QVERIFY(GetLstDicMoban(LoadVariant::Merge, notBook, 1, 2, true, 8, true, &reason).empty());
    QCOMPARE(reason, sheets::reason::notWorkbook());
}

QTEST_APPLESS_MAIN(TestLoader)
#include "tst_loader.moc"
