#include "value.h"

#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using sheets::Integer;
using sheets::Value;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

Integer power2(unsigned n)
{
    return Integer(1) << n;
}

Integer power10(unsigned n)
{
    return boost::multiprecision::pow(Integer(10), n);
}

QString repeated(char c, int n)
{
    return QString(n, QLatin1Char(c));
}

// The exact value of the double nearest to 1e300.
const char *const exact1e300 =
    "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443"
    "8328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349707999450811"
    "19038967640880074652742780142494579258788820056842838115669472196386865459400540160";

} // namespace

Q_DECLARE_METATYPE(Integer)
Q_DECLARE_METATYPE(Value)

class TestValue : public QObject
{
    Q_OBJECT

private slots:
    void formatDouble_data();
    void formatDouble();
    void formatInteger_data();
    void formatInteger();
    void textFormOfEachKind();
    void viewText_data();
    void viewText();
    void equality();
    void copiesAndMoves();
    void readNumber_data();
    void readNumber();
    void readNumberLongTexts();
    void exactNumber_data();
    void exactNumber();
    void exactNumberLongTexts();
    void exactInteger_data();
    void exactInteger();
    void numberValue_data();
    void numberValue();
    void fitsDouble_data();
    void fitsDouble();
};

void TestValue::formatDouble_data()
{
    QTest::addColumn<double>("d");
    QTest::addColumn<QString>("expected");
    auto row = [](double d, const char *expected) { QTest::newRow(expected) << d << QString::fromLatin1(expected); };

    // Plain decimals always keep a fractional part.
    row(7.0, "7.0");
    row(-7.0, "-7.0");
    row(0.0, "0.0");
    row(-0.0, "-0.0");
    row(0.5, "0.5");
    row(3.14, "3.14");
    row(123.456, "123.456");
    row(100.0, "100.0");
    row(1234567.0, "1234567.0");
    row(1.0000000000000002, "1.0000000000000002");
    row(0.1 + 0.2, "0.30000000000000004");
    // Upper boundary: decimal exponent 15 is plain, 16 is not.
    row(1e15, "1000000000000000.0");
    row(1234567890123456.0, "1234567890123456.0");
    row(9007199254740992.0, "9007199254740992.0");
    row(9999999999999998.0, "9999999999999998.0");
    row(9999999999999999.0, "1e+16"); // reads as 1e16
    row(1e16, "1e+16");
    row(1.5e16, "1.5e+16");
    row(12345678901234567.0, "1.2345678901234568e+16");
    row(123456789012345678.0, "1.2345678901234568e+17");
    row(1e22, "1e+22");
    row(1e100, "1e+100");
    row(1.7976931348623157e308, "1.7976931348623157e+308");
    // Lower boundary: decimal exponent -4 is plain, -5 is not.
    row(1e-4, "0.0001");
    row(1.2345e-4, "0.00012345");
    row(9.999999999999999e-05, "9.999999999999999e-05");
    row(1e-5, "1e-05");
    row(-1.5e-07, "-1.5e-07");
    row(123e-20, "1.23e-18");
    row(1e-300, "1e-300");
    // Smallest normal, largest and smallest subnormal.
    row(2.2250738585072014e-308, "2.2250738585072014e-308");
    row(2.225073858507201e-308, "2.225073858507201e-308");
    row(5e-324, "5e-324");
    row(-5e-324, "-5e-324");
    row(inf, "inf");
    row(-inf, "-inf");
    row(qnan, "nan");
    QTest::newRow("negative nan") << -qnan << QStringLiteral("nan");
}

void TestValue::formatDouble()
{
    QFETCH(double, d);
    QFETCH(QString, expected);
    QCOMPARE(sheets::formatDouble(d), expected);
    QCOMPARE(sheets::textForm(Value(d)), expected);
}

void TestValue::formatInteger_data()
{
    QTest::addColumn<Integer>("i");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << Integer(0) << QStringLiteral("0");
    QTest::newRow("7") << Integer(7) << QStringLiteral("7");
    QTest::newRow("-12") << Integer(-12) << QStringLiteral("-12");
    QTest::newRow("int64 min") << Integer(std::numeric_limits<long long>::min())
                               << QStringLiteral("-9223372036854775808");
    QTest::newRow("int64 max + 1") << Integer(power2(63)) << QStringLiteral("9223372036854775808");
    QTest::newRow("-(2^64)") << Integer(-power2(64)) << QStringLiteral("-18446744073709551616");
    QTest::newRow("2^64 - 1") << Integer(power2(64) - 1) << QStringLiteral("18446744073709551615");
    QTest::newRow("-(2^64 - 1)") << Integer(1 - power2(64)) << QStringLiteral("-18446744073709551615");
    QTest::newRow("10^40") << power10(40) << QStringLiteral("1") + repeated('0', 40);
    QTest::newRow("-(10^40)") << Integer(-power10(40)) << QStringLiteral("-1") + repeated('0', 40);
}

void TestValue::formatInteger()
{
    QFETCH(Integer, i);
    QFETCH(QString, expected);
    QCOMPARE(sheets::formatInteger(i), expected);
    QCOMPARE(sheets::textForm(Value(i)), expected);
    // The form for bulk output writes within its room or not at all.
    char text[64];
    const char *end = sheets::formatInteger(i, text, sizeof text);
    QVERIFY(end);
    QCOMPARE(QString::fromLatin1(text, int(end - text)), expected);
    QVERIFY(!sheets::formatInteger(i, text, std::size_t(expected.size() - 1)));
}

void TestValue::textFormOfEachKind()
{
    // A text is never reformatted, even when it looks like a number.
    QCOMPARE(sheets::textForm(Value(QStringLiteral(" 1.50 "))), QStringLiteral(" 1.50 "));
    QCOMPARE(sheets::textForm(Value()), QString());
    QCOMPARE(sheets::textForm(Value(7)), QStringLiteral("7"));
    QCOMPARE(sheets::textForm(Value(7.0)), QStringLiteral("7.0"));
}

void TestValue::viewText_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QString>("shown");

    // Exactly the texts "None" and "NaN" show empty; every other value shows
    // its text form.
    QTest::newRow("text None") << Value(QStringLiteral("None")) << QString();
    QTest::newRow("text NaN") << Value(QStringLiteral("NaN")) << QString();
    QTest::newRow("text none") << Value(QStringLiteral("none")) << QStringLiteral("none");
    QTest::newRow("text nan") << Value(QStringLiteral("nan")) << QStringLiteral("nan");
    QTest::newRow("text NAN") << Value(QStringLiteral("NAN")) << QStringLiteral("NAN");
    QTest::newRow("None with a blank") << Value(QStringLiteral("None ")) << QStringLiteral("None ");
    QTest::newRow("None in a text") << Value(QStringLiteral("None了")) << QStringLiteral("None了");
    QTest::newRow("empty") << Value() << QString();
    QTest::newRow("spaces kept") << Value(QStringLiteral("  甲 ")) << QStringLiteral("  甲 ");
    QTest::newRow("number-like text as typed") << Value(QStringLiteral("007.50")) << QStringLiteral("007.50");
    QTest::newRow("integer") << Value(12) << QStringLiteral("12");
    QTest::newRow("negative integer") << Value(-3) << QStringLiteral("-3");
    QTest::newRow("21-digit integer") << Value(power10(20) + 1) << QStringLiteral("100000000000000000001");
    QTest::newRow("whole float") << Value(7.0) << QStringLiteral("7.0");
    QTest::newRow("float") << Value(0.1 + 0.2) << QStringLiteral("0.30000000000000004");
    QTest::newRow("small float") << Value(1e-5) << QStringLiteral("1e-05");
    QTest::newRow("large float") << Value(1.5e16) << QStringLiteral("1.5e+16");
    QTest::newRow("negative zero") << Value(-0.0) << QStringLiteral("-0.0");
    QTest::newRow("not-a-number float") << Value(qnan) << QStringLiteral("nan");
    QTest::newRow("infinite float") << Value(-inf) << QStringLiteral("-inf");
}

void TestValue::viewText()
{
    QFETCH(Value, value);
    QFETCH(QString, shown);
    QCOMPARE(sheets::viewText(value), shown);
}

void TestValue::equality()
{
    QVERIFY(Value(7) == Value(Integer(7)));
    QVERIFY(Value(7) != Value(7.0));
    QVERIFY(Value(7) != Value(QStringLiteral("7")));
    QVERIFY(Value(7.0) != Value(QStringLiteral("7.0")));
    QVERIFY(Value() == Value(QString()));
    QVERIFY(Value(QStringLiteral("a")) != Value(QStringLiteral("A")));
    QVERIFY(Value(power10(30)) == Value(power10(30)));
    QVERIFY(Value(power10(30)) != Value(Integer(power10(30) + 1)));
    QVERIFY(Value(qnan) == Value(qnan));
    QVERIFY(Value(qnan) == Value(-qnan));
    QVERIFY(Value(qnan) != Value(inf));
    QVERIFY(Value(0.0) != Value(-0.0));
    QVERIFY(Value(0.1 + 0.2) != Value(0.3));
    // At the edges of 64 bits, however the integer was made.
    constexpr long long lowest = std::numeric_limits<long long>::min();
    constexpr long long highest = std::numeric_limits<long long>::max();
    QVERIFY(Value(Integer(lowest)) == Value(lowest));
    QVERIFY(Value(-power2(63)) == Value(lowest));
    QVERIFY(Value(power2(63) - 1) == Value(highest));
    QVERIFY(Value(power2(63)) != Value(highest));
    QVERIFY(Value(-power2(63) - 1) != Value(lowest));
    QCOMPARE(Value(power2(63)).integer(), power2(63));
    QCOMPARE(Value(lowest).integer(), Integer(lowest));
}

void TestValue::copiesAndMoves()
{
    // An integer beyond 64 bits is held apart from the value: copies must not
    // share it, moves hand it over, and every assignment releases the old one.
    const sheets::Row row{Value(power10(30)), Value(QStringLiteral("甲")), Value(7), Value(2.5),
                          Value(-power2(64))};
    sheets::Row copy = row;
    QVERIFY(copy == row);
    sheets::Row moved = std::move(copy);
    QVERIFY(moved == row);
    moved[0] = moved[1]; // a text over a big integer
    QCOMPARE(moved[0].text(), QStringLiteral("甲"));
    moved[1] = row[0]; // a big integer over a text
    QCOMPARE(moved[1].integer(), power10(30));
    moved[2] = std::move(moved[1]);
    QCOMPARE(moved[2].integer(), power10(30));
    const Value &same = moved[2];
    moved[2] = same;
    QCOMPARE(sheets::textForm(moved[2]), QStringLiteral("1") + repeated('0', 30));
    moved[4] = Value(1.5); // a double over a big integer
    QVERIFY(moved[4] == Value(1.5));
    QCOMPARE(row[0].integer(), power10(30));
    QCOMPARE(row[4].integer(), Integer(-power2(64)));
}

void TestValue::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("expected");
    auto yes = [](const char *name, const QString &text, double d) { QTest::newRow(name) << text << true << d; };
    auto no = [](const char *name, const QString &text) { QTest::newRow(name) << text << false << 0.0; };
    auto s = [](const char *utf8) { return QString::fromUtf8(utf8); };

    yes("7", s("7"), 7);
    yes("0123", s("0123"), 123);
    yes("-0", s("-0"), -0.0);
    yes("3.14", s("3.14"), 3.14);
    yes("5.", s("5."), 5);
    yes(".5", s(".5"), 0.5);
    yes("-.5", s("-.5"), -0.5);
    yes("+5", s("+5"), 5);
    yes("-5.e3", s("-5.e3"), -5000);
    yes("1e3", s("1e3"), 1000);
    yes("1E+03", s("1E+03"), 1000);
    yes("1e-05", s("1e-05"), 1e-5);
    yes(".5e-1", s(".5e-1"), 0.05);
    no("1.2.3", s("1.2.3"));
    no(".", s("."));
    no("-.", s("-."));
    no("1e", s("1e"));
    no("1e+", s("1e+"));
    no("e3", s("e3"));
    no(".e3", s(".e3"));
    no("1e3.5", s("1e3.5"));
    no("1e3e4", s("1e3e4"));
    no("+-5", s("+-5"));
    no("--5", s("--5"));
    no("sign alone", s("-"));

    // White space around the number, never inside it.
    yes(" 7 ", s(" 7 "), 7);
    yes("tabs and line ends", s("\t\n\v\f\r7\r\n"), 7);
    yes("ideographic spaces", s("\u30007\u3000"), 7);
    yes("no-break space, NEL", s("\u00a0-7\u0085"), -7);
    yes("en quad, line separator", s("\u20007\u2028"), 7);
    no("empty", QString());
    no(" ", s(" "));
    no("1 000", s("1 000"));
    no("- 5", s("- 5"));
    no("zero width space", s("7\u200b"));
    no("byte order mark", QString(QChar(0xFEFF)) + s("1"));
    no("file separator", s("\x1c" "7")); // white space to strip(), not to a number

    // Underscores only between two digits.
    yes("1_0", s("1_0"), 10);
    yes("1_000_000", s("1_000_000"), 1000000);
    yes("1.0_5", s("1.0_5"), 1.05);
    yes("1e1_0", s("1e1_0"), 1e10);
    yes(" 1_0 ", s(" 1_0 "), 10);
    no("1__0", s("1__0"));
    no("_1", s("_1"));
    no("1_", s("1_"));
    no("1_ ", s("1_ "));
    no("1_.5", s("1_.5"));
    no("1._5", s("1._5"));
    no("1_e5", s("1_e5"));
    no("1e_5", s("1e_5"));
    no("1e+_5", s("1e+_5"));
    no("-_1", s("-_1"));
    no("_", s("_"));

    // Decimal digits of any script; other numerals are no digits.
    yes("full-width 123", s("１２３"), 123);
    yes("full-width mixed", s("1２.５"), 12.5);
    yes("Arabic-Indic 3", s("٣"), 3);
    yes("Devanagari 42", s("४२"), 42);
    yes("full-width exponent", s("1e３"), 1000);
    yes("full-width underscored", s("１_０"), 10);
    yes("non-BMP digits", QString::fromUcs4(U"\U0001D7D9\U0001D7DA"), 12); // mathematical double-struck 1 2
    yes("non-BMP digit with minus", QString::fromUcs4(U"-\U000104A5"), -5); // Osmanya 5
    no("superscript two", s("²"));
    no("roman numeral", s("Ⅻ"));
    no("Chinese numeral", s("一"));
    no("full-width e", s("1ｅ3"));
    no("full-width minus", s("－1"));
    no("lone high surrogate", QString(QChar(0xD835)));
    no("digit then lone high surrogate", s("1") + QChar(0xD835));
    no("lone low surrogate", s("1") + QChar(0xDFD9));

    // Words, in any letter case.
    yes("inf", s("inf"), inf);
    yes("+inf", s("+inf"), inf);
    yes("-Infinity", s("-Infinity"), -inf);
    yes("INFINITY", s(" INFINITY "), inf);
    yes("nAn", s("nAn"), qnan);
    yes("-nan", s("-nan"), qnan);
    no("infinit", s("infinit"));
    no("infinityy", s("infinityy"));
    no("in", s("in"));
    no("nana", s("nana"));
    no("none", s("None"));
    no("full-width inf", s("ｉｎｆ"));

    // What spreadsheets show but is no plain decimal number.
    no("0x10", s("0x10"));
    no("1,000", s("1,000"));
    no("12%", s("12%"));
    no("$5", s("$5"));
    no("¥5", s("¥5"));
    no("1.5e3x", s("1.5e3x"));
    no("embedded nul", s("1") + QChar(0) + s("2"));
    no("Chinese text", s("姓名"));

    // Correct rounding of texts with more digits than a double holds.
    yes("2^53+1 ties to even", s("9007199254740993"), 9007199254740992.0);
    yes("2^53+3 ties to even", s("9007199254740995"), 9007199254740996.0);
    yes("just above the tie", s("9007199254740993.00000000000000000000001"), 9007199254740994.0);
    yes("0.1 with 34 digits", s("0.1000000000000000055511151231257827"), 0.1);
    yes("18-digit identity number", s("110101199003074518"), 110101199003074518.0);
    yes("underscored long digits", s("9_007_199_254_740_993.000_001"), 9007199254740994.0);

    // Beyond the double range: infinity or zero, never a failure.
    yes("1e400", s("1e400"), inf);
    yes("-1e400", s("-1e400"), -inf);
    yes("1e-400", s("1e-400"), 0.0);
    yes("-1e-400", s("-1e-400"), -0.0);
    yes("max double", s("1.7976931348623157e308"), 1.7976931348623157e308);
    yes("rounds down to max double", s("1.7976931348623158e308"), 1.7976931348623157e308);
    yes("rounds up to inf", s("1.7976931348623159e308"), inf);
    yes("smallest subnormal", s("5e-324"), 5e-324);
    yes("rounds up to smallest subnormal", s("2.4703282292062328e-324"), 5e-324);
    yes("rounds down to zero", s("2.4703282292062327e-324"), 0.0);
    yes("zero with huge exponent", s("0e99999999999999999999999"), 0.0);
    yes("huge negative exponent", s("-1e-99999999999999999999999"), -0.0);
    yes("huge positive exponent", s("1e+99999999999999999999999"), inf);
}

void TestValue::readNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, expected);
    const std::optional<double> d = sheets::readNumber(text);
    QCOMPARE(d.has_value(), ok);
    if (!ok)
        return;
    if (std::isnan(expected)) {
        QVERIFY2(std::isnan(*d), qPrintable(sheets::formatDouble(*d)));
        return;
    }
    // Bit for bit: a fuzzy comparison would hide a wrong last digit or sign of zero.
    QVERIFY2(bits(*d) == bits(expected),
             qPrintable(sheets::formatDouble(*d) + QStringLiteral(" != ") + sheets::formatDouble(expected)));
}

void TestValue::readNumberLongTexts()
{
    // Digits far beyond what a double holds still decide the rounding, and
    // a text of a million digits reads in one pass.
    const int n = 1000000;
    const auto read = [](const QString &text) {
        const std::optional<double> d = sheets::readNumber(text);
        return d ? sheets::formatDouble(*d) : QStringLiteral("no number");
    };
    QCOMPARE(read(QStringLiteral("9007199254740993.") + repeated('0', n) + QStringLiteral("1")),
             QStringLiteral("9007199254740994.0"));
    QCOMPARE(read(QStringLiteral("9007199254740993.") + repeated('0', n)), QStringLiteral("9007199254740992.0"));
    QCOMPARE(read(QStringLiteral("1") + repeated('0', n)), QStringLiteral("inf"));
    QCOMPARE(read(QStringLiteral("0.") + repeated('0', n) + QStringLiteral("1")), QStringLiteral("0.0"));
    QCOMPARE(read(QStringLiteral("1") + repeated('0', n) + QStringLiteral("e-") + QString::number(n)),
             QStringLiteral("1.0"));
    QCOMPARE(read(QStringLiteral("0.") + repeated('0', n) + QStringLiteral("1e") + QString::number(n + 2)),
             QStringLiteral("10.0"));
    QCOMPARE(read(repeated('1', n) + QStringLiteral("x")), QStringLiteral("no number"));
    QCOMPARE(read(QString(n, QChar(0xFF11)) + QStringLiteral("e-999990")), QStringLiteral("1111111111.1111112"));
}

void TestValue::exactNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind"); // "integer", "float" or "text" (no number)
    QTest::addColumn<QString>("form"); // the text form of the number
    const auto add = [](const char *name, const char *text, const char *kind, const char *form) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromLatin1(kind) << QString::fromUtf8(form);
    };
    // Whole values: the exact integer, whatever the spelling.
    add("whole", "7", "integer", "7");
    add("leading zeros", "0012", "integer", "12");
    add("point zero", "12.0", "integer", "12");
    add("2^53+1 with point zero", "9007199254740993.0", "integer", "9007199254740993");
    add("2^53+1 with zeros after the point", "9007199254740993.000", "integer", "9007199254740993");
    add("18-digit ID", "110101199003074512", "integer", "110101199003074512");
    add("beyond 64 bits", "123456789012345678901234567890.0", "integer", "123456789012345678901234567890");
    add("exponent", "1.5e3", "integer", "1500");
    add("fraction with an exponent", "0.0012345e4", "float", "12.345");
    add("whole through the exponent", "12345678901234567.8e1", "integer", "123456789012345678");
    add("negative zero", "-0.0", "integer", "0");
    add("zero with an exponent", "0e400", "integer", "0");
    add("full-width digits", "１２３", "integer", "123");
    add("spaces and underscores", " 1_000.0 ", "integer", "1000");
    // Fractions: a double only when its shortest digits are the text's value.
    add("3.14", "3.14", "float", "3.14");
    add("16 digits", "4.140000000000001", "float", "4.140000000000001");
    add("a third", "0.3333333333333333", "float", "0.3333333333333333");
    add("computed amount", "615.0427736251428", "float", "615.0427736251428");
    add("17 digits", "0.30000000000000004", "float", "0.30000000000000004");
    add("negative 17 digits", "-0.30000000000000004", "float", "-0.30000000000000004");
    add("trailing zeros", "0.1000", "float", "0.1");
    add("small", "1.5e-7", "float", "1.5e-07");
    add("smallest subnormal", "5e-324", "float", "5e-324");
    add("more digits than a double holds", "0.3000000000000000444", "text", "");
    add("17 digits that round", "0.30000000000000003", "text", "");
    add("2^53+1 and a half", "9007199254740993.5", "text", "");
    add("fraction rounding to a whole double", "4503599627370496.25", "text", "");
    add("long ID with a fraction", "110101199003074512.5", "text", "");
    add("below the subnormals", "1e-400", "text", "");
    add("subnormal losing digits", "1.2345678e-320", "text", "");
    add("beyond the double range", "1e400", "text", "");
    // The words keep their meaning.
    add("nan", "NaN", "float", "nan");
    add("-inf", "-inf", "float", "-inf");
    add("infinity", "Infinity", "float", "inf");
    // No number at all.
    add("empty", "", "text", "");
    add("thousands separator", "1,000", "text", "");
    add("two points", "1.2.3", "text", "");
    add("name", "张三", "text", "");
}

void TestValue::exactNumber()
{
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(QString, form);
    const std::optional<Value> v = sheets::exactNumber(text);
    if (kind == QLatin1String("text")) {
        QVERIFY2(!v, qPrintable(v ? textForm(*v) : QString()));
        return;
    }
    QVERIFY(v);
    QCOMPARE(v->isInteger() ? QStringLiteral("integer") : v->isFloat() ? QStringLiteral("float") : QStringLiteral("text"),
             kind);
    QCOMPARE(textForm(*v), form);
    // A double is the one the text reads as.
    if (v->isFloat() && !std::isnan(v->number()))
        QCOMPARE(bits(v->number()), bits(*sheets::readNumber(text)));
}

void TestValue::exactNumberLongTexts()
{
    // As long as a text may be, a whole value keeps every digit while a
    // double holds its magnitude, and beyond that stays a text.
    const QString digits308 = QStringLiteral("1") + repeated('0', 307) + QStringLiteral(".000");
    const std::optional<Value> big = sheets::exactNumber(digits308);
    QVERIFY(big && big->isInteger());
    QCOMPARE(big->integer(), power10(307));
    QVERIFY(!sheets::exactNumber(QStringLiteral("1") + repeated('0', 400)));
    const std::optional<Value> largest = sheets::exactNumber(QStringLiteral("1.7976931348623157e308"));
    QVERIFY(largest && largest->isInteger());
    QCOMPARE(largest->integer(), Integer(Integer("17976931348623157") * power10(292)));
    QVERIFY(!sheets::exactNumber(QStringLiteral("1.7976931348623159e308")));
    QVERIFY(!sheets::exactNumber(QStringLiteral("0.") + repeated('3', 32000)));
    const std::optional<Value> one = sheets::exactNumber(QStringLiteral("1.") + repeated('0', 32000));
    QVERIFY(one && one->isInteger());
    QCOMPARE(one->integer(), Integer(1));
}

void TestValue::exactInteger_data()
{
    QTest::addColumn<double>("d");
    QTest::addColumn<Integer>("expected");
    QTest::newRow("0") << 0.0 << Integer(0);
    QTest::newRow("-0") << -0.0 << Integer(0);
    QTest::newRow("-7") << -7.0 << Integer(-7);
    QTest::newRow("1e16") << 1e16 << power10(16);
    QTest::newRow("2^53") << 9007199254740992.0 << power2(53);
    QTest::newRow("largest below 2^63") << 9223372036854774784.0 << Integer(power2(63) - 1024);
    QTest::newRow("2^63") << 9223372036854775808.0 << power2(63);
    QTest::newRow("-2^63") << -9223372036854775808.0 << Integer(-power2(63));
    QTest::newRow("2^64") << 18446744073709551616.0 << power2(64);
    QTest::newRow("1e22") << 1e22 << power10(22);
    QTest::newRow("1e300") << 1e300 << Integer(exact1e300);
    QTest::newRow("-1e300") << -1e300 << Integer(-Integer(exact1e300));
    QTest::newRow("2^1023") << std::ldexp(1.0, 1023) << power2(1023);
    QTest::newRow("max double") << std::numeric_limits<double>::max()
                                << Integer((power2(53) - 1) << 971);
}

void TestValue::exactInteger()
{
    QFETCH(double, d);
    QFETCH(Integer, expected);
    QCOMPARE(sheets::exactInteger(d), expected);
    QVERIFY(sheets::fitsDouble(sheets::exactInteger(d)));
}

void TestValue::numberValue_data()
{
    QTest::addColumn<double>("d");
    QTest::addColumn<Value>("expected");
    QTest::addColumn<QString>("form");
    QTest::newRow("7.0") << 7.0 << Value(7) << QStringLiteral("7");
    QTest::newRow("-3.0") << -3.0 << Value(-3) << QStringLiteral("-3");
    QTest::newRow("-0.0") << -0.0 << Value(0) << QStringLiteral("0");
    QTest::newRow("-2^63") << -9223372036854775808.0 << Value(std::numeric_limits<long long>::min())
                           << QStringLiteral("-9223372036854775808");
    QTest::newRow("2^63") << 9223372036854775808.0 << Value(power2(63)) << QStringLiteral("9223372036854775808");
    QTest::newRow("1e16") << 1e16 << Value(power10(16)) << QStringLiteral("10000000000000000");
    QTest::newRow("1e300") << 1e300 << Value(Integer(exact1e300)) << QString::fromLatin1(exact1e300);
    QTest::newRow("2^52") << 4503599627370496.0 << Value(Integer(power2(52))) << QStringLiteral("4503599627370496");
    QTest::newRow("2^52 + 1") << 4503599627370497.0 << Value(Integer(power2(52) + 1))
                              << QStringLiteral("4503599627370497"); // adding 0.5 would round it away
    QTest::newRow("2^52 - 0.5") << 4503599627370495.5 << Value(4503599627370495.5)
                                << QStringLiteral("4503599627370495.5"); // the largest double with a fraction
    QTest::newRow("2.5") << 2.5 << Value(2.5) << QStringLiteral("2.5");
    QTest::newRow("1e-05") << 1e-5 << Value(1e-5) << QStringLiteral("1e-05");
    QTest::newRow("-5e-324") << -5e-324 << Value(-5e-324) << QStringLiteral("-5e-324");
    QTest::newRow("nan") << qnan << Value(qnan) << QStringLiteral("nan");
    QTest::newRow("inf") << inf << Value(inf) << QStringLiteral("inf");
    QTest::newRow("-inf") << -inf << Value(-inf) << QStringLiteral("-inf");
}

void TestValue::numberValue()
{
    QFETCH(double, d);
    QFETCH(Value, expected);
    QFETCH(QString, form);
    const Value v = sheets::numberValue(d);
    QCOMPARE(textForm(v), form);
    QCOMPARE(v.kind(), expected.kind());
    QVERIFY(v == expected);
    QCOMPARE(sheets::isWhole(d), v.isInteger());
}

void TestValue::fitsDouble_data()
{
    QTest::addColumn<Integer>("i");
    QTest::addColumn<bool>("fits");
    QTest::newRow("0") << Integer(0) << true;
    QTest::newRow("-1") << Integer(-1) << true;
    QTest::newRow("2^53") << power2(53) << true;
    QTest::newRow("2^53+1") << Integer(power2(53) + 1) << false;
    QTest::newRow("-(2^53+1)") << Integer(-(power2(53) + 1)) << false;
    QTest::newRow("2^53+2") << Integer(power2(53) + 2) << true;
    QTest::newRow("2^53-1") << Integer(power2(53) - 1) << true;
    QTest::newRow("10^16") << power10(16) << true;
    QTest::newRow("10^16+1") << Integer(power10(16) + 1) << false;
    QTest::newRow("10^22") << power10(22) << true;
    QTest::newRow("10^23") << power10(23) << false;
    QTest::newRow("18-digit identity number") << Integer("110101199003074518") << false;
    QTest::newRow("2^1023") << power2(1023) << true;
    QTest::newRow("max double") << Integer((power2(53) - 1) << 971) << true;
    QTest::newRow("max double + 2^970") << Integer(((power2(53) - 1) << 971) + power2(970)) << false;
    QTest::newRow("2^1024") << power2(1024) << false;
    QTest::newRow("-(2^1024)") << Integer(-power2(1024)) << false;
}

void TestValue::fitsDouble()
{
    QFETCH(Integer, i);
    QFETCH(bool, fits);
    QCOMPARE(sheets::fitsDouble(i), fits);
}

QTEST_APPLESS_MAIN(TestValue)
#include "tst_value.moc"
