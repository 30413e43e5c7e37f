/*
 * Tests the `sheets` condition language: `EvalTiaojian` turns a Python-like expression into a
 * `CondValue`, or into nothing on any syntax or runtime failure. Most cases are data tables of
 * expression and expected outcome, compared through `describe`, which prints each outcome as short
 * text. The two ways a condition meets a row are also covered. In the label scheme,
 * `PrepLabelTiaojian` first resolves 【label】 placeholders to columns, then `FillLabelTiaojian`
 * substitutes one row's cell texts. In the cell scheme, `WrapCellTiaojian` and then
 * `FillCellTiaojian` put a cell's value or length in place of x. The filled text is judged by
 * `tiaojianHoldsNonZero` or `tiaojianHoldsOne`, and `conditionSlips`, `labelFailureCause` and
 * `cellFailureCause` give the user-facing messages.
 */
#include "condition.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using sheets::CellTiaojianMode;
using sheets::CondValue;

namespace {

// A compact text of an outcome, so that tables of cases stay readable:
// "int 7", "float 0.5", "str abc", "bool True", "tuple(int 1)", "list[]", "failure".
QString describe(const CondValue &v)
{
    // Each kind reads its own field of `CondValue` (`integer`, `number`, `text`, `boolean` or
    // `items`); the other fields are not looked at.
    switch (v.kind) {
    case CondValue::Kind::Int:
        // The integer tables expect values past 64 bits, such as 9223372036854775808, so
        // `formatInteger` has to print the full width of `integer`.
        return QStringLiteral("int ") + sheets::formatInteger(v.integer);
    case CondValue::Kind::Float:
        // The tables expect the language's own float spellings from `formatDouble`: "2.0" with its
        // trailing ".0", "1e+16", "inf", "nan" and "-0.0".
        return QStringLiteral("float ") + sheets::formatDouble(v.number);
    case CondValue::Kind::Str:
        return QStringLiteral("str ") + v.text;
    case CondValue::Kind::Bool:
        return v.boolean ? QStringLiteral("bool True") : QStringLiteral("bool False");
    case CondValue::Kind::Tuple:
    // Tuples and lists share one branch. Each item is described recursively, so [1, [2, (3,)]]
    // prints as "list[int 1, list[int 2, tuple(int 3)]]".
    case CondValue::Kind::List: {
        QStringList parts;
        for (const CondValue &item : v.items)
            parts << describe(item);
        // A one-item tuple prints as "tuple(int 1)", with no trailing comma, so the tables write
        // it that way.
        const bool tuple = v.kind == CondValue::Kind::Tuple;
        return (tuple ? QStringLiteral("tuple(") : QStringLiteral("list[")) + parts.join(QStringLiteral(", "))
            + (tuple ? QLatin1Char(')') : QLatin1Char(']'));
    }
    }
    // Reached only for a kind outside the enumerators. Without it, control would fall off the end
    // of a function that returns a value.
    return {};
}

// An empty optional is how `EvalTiaojian` reports every failure, whether of syntax, arithmetic or
// a limit, so every table writes it as "failure".
QString describe(const std::optional<CondValue> &v)
{
    return v ? describe(*v) : QStringLiteral("failure");
}

QString evalText(const QString &expression)
{
    // Every table that goes through `check()` takes this path, so all its rows compare
    // `describe`'s text.
    return describe(sheets::EvalTiaojian(expression));
}

// Turns each (expression, expected) pair into one row tagged with the expression itself. The
// caller must have added the "expression" and "expected" columns first.
void addCases(std::initializer_list<std::pair<const char *, const char *>> cases)
{
    for (const auto &[expression, expected] : cases) {
        QByteArray tag(expression);
        // Tags are printed in the test log, so line breaks are escaped there: "1 +\n2" is tagged
        // with a visible backslash-n, while the data column keeps the real line break.
        tag.replace("\n", "\\n").replace("\r", "\\r");
        QTest::newRow(tag.constData()) << QString::fromUtf8(expression) << QString::fromUtf8(expected);
    }
}

// Builds the label-to-column map that `PrepLabelTiaojian` takes. Because `insert` overwrites, a
// repeated label keeps its last column.
QHash<QString, int> labels(std::initializer_list<std::pair<const char *, int>> pairs)
{
    QHash<QString, int> h;
    for (const auto &[label, column] : pairs)
        h.insert(QString::fromUtf8(label), column);
    return h;
}

// A row of cell texts by column; a null QString is a column without an item.
sheets::CellTextOf rowOf(const QStringList &cells)
{
    // The lambda captures `cells` by value, so the callback stays valid after the list it was
    // built from is gone.
    return [cells](int column) -> std::optional<QString> {
        // A negative index, an index past the end and a null QString all mean "no item". An empty
        // but non-null QString is an item holding empty text, and the label tests tell the two
        // apart.
        if (column < 0 || column >= cells.size() || cells[column].isNull())
            return std::nullopt;
        return cells[column];
    };
}

} // namespace

// Each `foo_data` slot fills a table, then QtTest runs `foo` once for each of its rows.
class TestCondition : public QObject
{
    Q_OBJECT

private slots:
    // Slots whose body is `check()` all use the same two columns, "expression" and "expected",
    // both QString.
    void precedence_data();
    void precedence() { check(); }
    void literals_data();
    void literals() { check(); }
    void integers_data();
    void integers() { check(); }
    void floats_data();
    void floats() { check(); }
    void comparisons_data();
    void comparisons() { check(); }
    void logic_data();
    void logic() { check(); }
    void texts_data();
    void texts() { check(); }
    void sequences_data();
    void sequences() { check(); }
    void syntaxFailures_data();
    void syntaxFailures() { check(); }
    void limits_data();
    void limits() { check(); }

    // The hostile cases have only an "expression" column; the test checks that evaluation fails,
    // not how.
    void hostileInputsFail_data();
    void hostileInputsFail();
    void longFlatInputs();
    void lengthLimit_data();
    void lengthLimit() { check(); }
    void fillsBeyondTheLengthLimit();
    void failureLeavesNoTrace();
    void evaluatedOnThreadsThatEnd();

    // Checks that the two "holds" tests agree, applied to the text and to an evaluated value.
    void holds_data();
    void holds();
    void languageEquality_data();
    void languageEquality();

    // Covers how 【…】 placeholders are found, resolved to columns, filled in and judged.
    void prepLabel_data();
    void prepLabel();
    void prepLabelInvalid_data();
    void prepLabelInvalid();
    void fillLabel();
    void labelScheme_data();
    void labelScheme();

    // Covers how x in a cell condition is filled with the cell's value or its length.
    void fillCell_data();
    void fillCell();
    void cellScheme_data();
    void cellScheme();

    // Covers the messages that name a user's slips and the causes of a failed evaluation.
    void slips_data();
    void slips();
    void failureCauses_data();
    void failureCauses();

private:
    // QFETCH looks columns up by name, so every `_data` slot that feeds `check()` must declare
    // "expression" and "expected" as QString.
    void check()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        QCOMPARE(evalText(expression), expected);
    }
};

// The rules follow Python. `**` is right-associative and binds tighter than a unary minus on its
// left: "2**3**2" is 2**9 = 512, and "-2**2" is -(2**2) = -4. Conditional expressions nest to the
// right.
void TestCondition::precedence_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"8-6-1", "int 1"},
        {"8/2/2", "float 2.0"},
        {"2**3**2", "int 512"},
        {"-2**2", "int -4"},
        {"(-2)**2", "int 4"},
        {"2**-1", "float 0.5"},
        {"2**-2**2", "float 0.0625"},
        {"1 if 0 else 2 if 1 else 3", "int 2"},
        {"1 if 0 else 2 if 0 else 3", "int 3"},
        {"not 1 == 2", "bool True"},
        {"not 1 and 0", "bool False"},
        {"1 < 2 < 3", "bool True"},
        {"3 > 2 > 2", "bool False"},
        {"(1)", "int 1"},
        {"(1,)", "tuple(int 1)"},
        {"()", "tuple()"},
        {"[]", "list[]"},
        {"1+2*3", "int 7"},
        {"(1+2)*3", "int 9"},
        {"2*3%4", "int 2"},
        {"7-2-2+1", "int 4"},
        {"24//4//3", "int 2"},
        {"100%7%3", "int 2"},
        {"1+2 == 3", "bool True"},
        {"0 or 1 and 0", "int 0"},
        {"1 or 0 and 0", "int 1"},
        {"--1", "int 1"},
        {"-+-1", "int 1"},
        {"-1**0.5", "float -1.0"},
        {"not not 1", "bool True"},
        {"1 if 1 else 0 + 5", "int 1"},
        {"(1 if 0 else 0) + 5", "int 5"},
    });
}

// Numeric literals follow Python's rules. Leading zeros are allowed only in an all-zero integer
// ("000") or in a float ("007.5"), and underscores only between digits. Adjacent text literals
// join, unknown escapes such as "\d" are kept as written, r and u prefixes are accepted, b and f
// prefixes are refused, and a plain quote may not span a line break.
void TestCondition::literals_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"0", "int 0"},
        {"000", "int 0"},
        {"0_0", "int 0"},
        {"007", "failure"},
        {"1_000_000", "int 1000000"},
        {"1__0", "failure"},
        {"1_", "failure"},
        {"_1", "failure"},
        {"123456789012345678901234567890", "int 123456789012345678901234567890"},
        {"9223372036854775808", "int 9223372036854775808"},
        {"1.5", "float 1.5"},
        {".5", "float 0.5"},
        {"5.", "float 5.0"},
        {"1e3", "float 1000.0"},
        {"1E-3", "float 0.001"},
        {"1.e2", "float 100.0"},
        {"007.5", "float 7.5"},
        {"1_0.2_5e1_0", "float 102500000000.0"},
        {"1._5", "failure"},
        {"1e", "failure"},
        {"1e999", "float inf"},
        {"1e-999", "float 0.0"},
        {"0.1", "float 0.1"},
        {"1e16", "float 1e+16"},
        {"0x10", "failure"},
        {"1j", "failure"},
        {"5abc", "failure"},
        {"1if 1else 0", "int 1"},
        {"True", "bool True"},
        {"False", "bool False"},
        {"true", "failure"},
        {"None", "failure"},
        {"'abc'", "str abc"},
        {"\"abc\"", "str abc"},
        {"''", "str "},
        {"'a' 'b'  \"c\"", "str abc"},
        {"'it''s'", "str its"},
        {"'\\\\ \\' \\\" \\n'", "str \\ ' \" \n"},
        {"'a\\tb'", "str a\tb"},
        {"'\\x41\\101\\u0042\\U00000043'", "str AABC"},
        {"'\\d'", "str \\d"},
        {"'\\x4'", "failure"},
        {"'\\N{BULLET}'", "failure"},
        {"r'\\n'", "str \\n"},
        {"u'张三'", "str 张三"},
        {"b'a'", "failure"},
        {"f'a'", "failure"},
        {"'''a'b'''", "str a'b"},
        {"'abc", "failure"},
        {"'a\nb'", "failure"},
        {"'''a\nb'''", "str a\nb"},
    });
}

// `//` and `%` round toward negative infinity. For 7 // -2, -3.5 floors to -4, and then 7 % -2 = 7
// - (-2)(-4) = -1. Integers never wrap, so 9223372036854775807 + 1 comes out exact, and True and
// False count as 1 and 0.
void TestCondition::integers_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"7 // 2", "int 3"},
        {"7 // -2", "int -4"},
        {"-7 // 2", "int -4"},
        {"-7 // -2", "int 3"},
        {"7 % -2", "int -1"},
        {"-7 % 2", "int 1"},
        {"-7 % -2", "int -1"},
        {"6 % 3", "int 0"},
        {"1 // 0", "failure"},
        {"1 % 0", "failure"},
        {"2**0", "int 1"},
        {"0**0", "int 1"},
        {"(-1)**(10**30+1)", "int -1"},
        {"1**(10**30)", "int 1"},
        {"(-3)**3", "int -27"},
        {"2**62", "int 4611686018427387904"},
        {"2**64", "int 18446744073709551616"},
        {"9223372036854775807 + 1", "int 9223372036854775808"},
        {"-9223372036854775807 - 2", "int -9223372036854775809"},
        {"-(-9223372036854775807 - 1)", "int 9223372036854775808"},
        {"(-9223372036854775807 - 1) // -1", "int 9223372036854775808"},
        {"3037000500 * 3037000500", "int 9223372037000250000"},
        {"10**20 - 10**20 + 1", "int 1"},
        {"10**30 // 7", "int 142857142857142857142857142857"},
        {"-(10**30) // 7", "int -142857142857142857142857142858"},
        {"-(10**30) % 7", "int 6"},
        {"10**30 % -7", "int -6"},
        {"True + True", "int 2"},
        {"True * 5", "int 5"},
        {"-True", "int -1"},
        {"+True", "int 1"},
        {"False ** 0", "int 1"},
        {"True // 1", "int 1"},
        {"5 - False", "int 5"},
    });
}

// `/` always gives a float. Dividing by zero fails, and so does an overflow out of finite
// arithmetic, yet an infinity written as a literal (1e999) carries through. Integers convert to
// float rounding to nearest, ties to even: 2**53 + 1 lies halfway between 2**53 and 2**53 + 2 and
// goes to the even 2**53.
void TestCondition::floats_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"1/2", "float 0.5"},
        {"4/2", "float 2.0"},
        {"1/3", "float 0.3333333333333333"},
        {"-0/5", "float 0.0"},
        {"0/-5", "float -0.0"},
        {"1/0", "failure"},
        {"1.0/0", "failure"},
        {"1/0.0", "failure"},
        {"0.1+0.2", "float 0.30000000000000004"},
        {"1 + 1.0", "float 2.0"},
        {"True + 0.5", "float 1.5"},
        {"-7 // 2.0", "float -4.0"},
        {"-7 % 2.0", "float 1.0"},
        {"7.5 % -2", "float -0.5"},
        {"-1.5 // 0.4", "float -4.0"},
        {"5.0 // 0", "failure"},
        {"5.0 % 0.0", "failure"},
        {"-0.0", "float -0.0"},
        {"2**0.5", "float 1.4142135623730951"},
        {"(-8)**(1/3)", "failure"},
        {"0**-1", "failure"},
        {"0.0**-1", "failure"},
        {"(-2.0)**3", "float -8.0"},
        {"2.0**10000", "failure"},
        {"10**-400", "float 0.0"},
        {"1e308*10", "failure"},
        {"1e308+1e308", "failure"},
        {"1e300*1e10", "failure"},
        {"1e999 - 1", "float inf"},
        {"-1e999 * 2", "float -inf"},
        {"1e999 - 1e999", "float nan"},
        // Integers convert to floating point with correct rounding, or fail.
        {"10**400 + 1.0", "failure"},
        {"2**1023 * 1.0", "float 8.98846567431158e+307"},
        {"(2**53 + 1) * 1.0", "float 9007199254740992.0"},
        {"(2**53 + 3) * 1.0", "float 9007199254740996.0"},
        {"(2**64 + 2**11 + 1) * 1.0", "float 1.8446744073709556e+19"},
        {"(2**1024 - 2**970) * 1.0", "failure"},
        // Integer division is correctly rounded even where the operands are no doubles.
        {"10**400 / 10**399", "float 10.0"},
        {"(10**30 + 1) / 10**30", "float 1.0"},
        {"10**20 / 3", "float 3.333333333333333e+19"},
        {"2**1024 / 2**1000", "float 16777216.0"},
        {"2**1024 / 1", "failure"},
        {"1 / 2**1100", "float 0.0"},
        {"3 / 2**1075", "float 1e-323"},
        {"(2**1074 + 1) / 2**2148", "float 5e-324"},
        {"1 / 3**500", "float 2.750252956203138e-239"},
    });
}

// Mixed int and float values compare exactly, without first converting: 2**53 + 1 > 2.0**53 is
// True even though the int would round to 2.0**53. Text against number gives False for == but
// fails for ordering. A nan is never equal, even to itself.
void TestCondition::comparisons_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"1 == 1.0", "bool True"},
        {"True == 1", "bool True"},
        {"False == 0.0", "bool True"},
        {"1 != 1.0", "bool False"},
        {"2**53 + 1 > 2.0**53", "bool True"},
        {"2**53 + 1 == 2.0**53", "bool False"},
        {"2**53 + 1 == 9007199254740992.0", "bool False"},
        {"10**400 > 1e308", "bool True"},
        {"10**400 < 1e999", "bool True"},
        {"-10**400 > -1e999", "bool True"},
        {"2**63 == 9223372036854775808.0", "bool True"},
        {"9007199254740993 < 9007199254740994.0", "bool True"},
        {"3 < 3.5", "bool True"},
        {"-3 > -3.5", "bool True"},
        {"1e999 - 1e999 == 1e999 - 1e999", "bool False"},
        {"1e999 - 1e999 != 1e999 - 1e999", "bool True"},
        {"1 < 1e999 - 1e999", "bool False"},
        {"1 == '1'", "bool False"},
        {"'1' != 1", "bool True"},
        {"1 < '1'", "failure"},
        {"'a' >= 0", "failure"},
        {"(1,) < (2,)", "failure"},
        {"1 < 2 < 3 < 4", "bool True"},
        {"1 < 3 < 2", "bool False"},
        {"1 < 2 > 1.5", "bool True"},
        {"1 == 1 == 1.0 != 2", "bool True"},
        {"3 < x", "failure"},
        // A chain stops at its first false pair: the rest is not evaluated.
        {"3 < 2 < 1/0", "bool False"},
        {"1 < 2 < 1/0", "failure"},
        {"1 < 2 == 'a' < 5", "bool False"},
    });
}

// `and` and `or` return one of their operands rather than a bool: "1 and 'a'" gives 'a'. Zero,
// -0.0, and empty texts, tuples and lists are false, while nan is true. Whatever short-circuiting
// skips, such as 1/0, is never evaluated.
void TestCondition::logic_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"1 and 'a'", "str a"},
        {"0 and 'a'", "int 0"},
        {"'' or ()", "tuple()"},
        {"[] or 0.0", "float 0.0"},
        {"2 or 1/0", "int 2"},
        {"0 and 1/0", "int 0"},
        {"0.0 or 0", "int 0"},
        {"1 and 2 and 3", "int 3"},
        {"1 and 0 and 1/0", "int 0"},
        {"0 or '' or 'x'", "str x"},
        {"not ''", "bool True"},
        {"not 'a'", "bool False"},
        {"not ()", "bool True"},
        {"not [0]", "bool False"},
        {"not -0.0", "bool True"},
        {"not (1e999 - 1e999)", "bool False"},
        {"not 10**30", "bool False"},
        {"1 if 1/0 else 0", "failure"},
        {"1 if 0 and 1/0 else 0", "int 0"},
        {"1/0 if 0 else 2", "int 2"},
        {"1 if 1 else 1/0", "int 1"},
        {"1 if ( 12 >3 ) else 0", "int 1"},
        {"1 if '张三'=='张三' and 20>=18 else 0", "int 1"},
        {"True if 1 else False", "bool True"},
    });
}

// Repeating a text by a count of zero or less gives empty text, and a float or an oversized count
// fails. Texts compare by code point, not by UTF-16 unit. `in` is a substring search, so empty
// text is found in any text, but a lone surrogate is not found inside a character beyond U+FFFF.
void TestCondition::texts_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"'a' + 'b'", "str ab"},
        {"'ab' * 3", "str ababab"},
        {"3 * 'ab'", "str ababab"},
        {"'ab' * 0", "str "},
        {"'ab' * -2", "str "},
        {"'ab' * True", "str ab"},
        {"'ab' * 2.0", "failure"},
        {"'ab' * 10**30", "failure"},
        {"'a' + 1", "failure"},
        {"1 + 'a'", "failure"},
        {"'a' - 'a'", "failure"},
        {"'a' * 'a'", "failure"},
        {"'%s' % 1", "failure"},
        {"-'a'", "failure"},
        {"'a' ** 2", "failure"},
        {"'a' < 'b'", "bool True"},
        {"'ab' < 'abc'", "bool True"},
        {"'abc' < 'ab'", "bool False"},
        {"'b' > 'abc'", "bool True"},
        {"'张' > 'z'", "bool True"},
        {"'' < 'a'", "bool True"},
        {"'a' == 'a' == 'a'", "bool True"},
        // Code point order: a character beyond U+FFFF sorts after U+FFFF,
        // although its first UTF-16 unit (a surrogate) is smaller.
        {"'\\U00010000' > '\\uffff'", "bool True"},
        {"'\\U0001F600' > '\\ue000'", "bool True"},
        {"'a\\U00010000' > 'a\\uffff'", "bool True"},
        {"'\\ud800' < '\\ue000'", "bool True"},
        {"'\\U00010000' > '\\ud800\\ue000'", "bool True"},
        {"'b' in 'abc'", "bool True"},
        {"'bd' in 'abc'", "bool False"},
        {"'' in 'abc'", "bool True"},
        {"'' in ''", "bool True"},
        {"'x' not in 'abc'", "bool True"},
        {"1 in 'abc'", "failure"},
        {"'a' in 1", "failure"},
        {"'\\ud83d' in '\\U0001F600'", "bool False"},
        {"'\\U0001F600' in 'a\\U0001F600b'", "bool True"},
        {"'aaaaaaaaaaaaab' in 'aaaaaaaaaaaaaaaaaaaaaaaaab'", "bool True"},
        {"'aaaaaaaaaaaaac' in 'aaaaaaaaaaaaaaaaaaaaaaaaab'", "bool False"},
    });
}

// A tuple never equals a list, even with equal items, but items compare numerically, so (1,2) ==
// (1,2.0). `+` joins only sequences of the same kind. Indexing and a bare "1, 2" without brackets
// fail.
void TestCondition::sequences_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"(1, 'a', 2.5)", "tuple(int 1, str a, float 2.5)"},
        {"(1, 2,)", "tuple(int 1, int 2)"},
        {"[1, 2,]", "list[int 1, int 2]"},
        {"[1, [2, (3,)]]", "list[int 1, list[int 2, tuple(int 3)]]"},
        {"(1, True)", "tuple(int 1, bool True)"},
        {"[(),[]]", "list[tuple(), list[]]"},
        {"(1,2) == (1,2)", "bool True"},
        {"(1,2) == (1,2.0)", "bool True"},
        {"(1,2) == [1,2]", "bool False"},
        {"() == []", "bool False"},
        {"(1,2) != (2,1)", "bool True"},
        {"[1] == [1, 1]", "bool False"},
        {"2 in (1, 2)", "bool True"},
        {"2.0 in [1, 2]", "bool True"},
        {"True in (0, 1)", "bool True"},
        {"'a' in ('ab', 'b')", "bool False"},
        {"(1,) in [(1,), 2]", "bool True"},
        {"[1] in [(1,)]", "bool False"},
        {"3 not in (1, 2)", "bool True"},
        {"1 in ()", "bool False"},
        {"(1,) + (2,)", "tuple(int 1, int 2)"},
        {"[1] + [2, 3] + []", "list[int 1, int 2, int 3]"},
        {"(1,) + [2]", "failure"},
        {"(1,) + 1", "failure"},
        {"(1, 'a') * 2", "tuple(int 1, str a, int 1, str a)"},
        {"2 * [0]", "list[int 0, int 0]"},
        {"True * [0]", "list[int 0]"},
        {"[0] * -1", "list[]"},
        {"() * 5", "tuple()"},
        {"(1,) * 2.0", "failure"},
        {"(1,) * 10**30", "failure"},
        {"(1,) - (1,)", "failure"},
        {"-(1,)", "failure"},
        {"(1, 1/0)", "failure"},
        {"[,]", "failure"},
        {"(,)", "failure"},
        {"(1,,)", "failure"},
        {"[1 2]", "failure"},
        {"1, 2", "failure"},
        {"(1,2)[0]", "failure"},
    });
}

// Names, calls, attributes, `is`, lambdas, comments and full-width punctuation all fail. A line
// break counts as a space only inside brackets, while tabs and spaces are allowed anywhere.
void TestCondition::syntaxFailures_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"", "failure"},
        {"   ", "failure"},
        {"x", "failure"},
        {"张三", "failure"},
        {"张三 == '张三'", "failure"},
        {"nan > 1", "failure"},
        {"inf > 1", "failure"},
        {"abs(1)", "failure"},
        {"'a'.upper()", "failure"},
        {"1 .real", "failure"},
        {"1 is 1", "failure"},
        {"lambda: 1", "failure"},
        {"1 = 1", "failure"},
        {"1 ! 1", "failure"},
        {"1 <> 2", "failure"},
        {"1 & 1", "failure"},
        {"1 # comment", "failure"},
        {"（1）", "failure"},
        {"（x>3 and x<=10）", "failure"},
        {"3 ＞ 2", "failure"},
        {"1\u30002", "failure"},
        {"1 2", "failure"},
        {"(1", "failure"},
        {"1)", "failure"},
        {"1 +", "failure"},
        {"1 if 1", "failure"},
        {"1 if 1 else", "failure"},
        {"1 not 2", "failure"},
        {"1 < not 2", "failure"},
        {"- not 1", "failure"},
        {"1 if ( >3 ) else 0", "failure"},
        {"1 if  >=18 else 0", "failure"},
        {"\\", "failure"},
        // Line breaks are spaces inside brackets only.
        {"1 +\n2", "failure"},
        {"1\n", "failure"},
        {"(1 +\n2)", "int 3"},
        {"[1,\r\n2]", "list[int 1, int 2]"},
        {"1 if (1 <\n 2) else 0", "int 1"},
        {"\t1\t+\t1 ", "int 2"},
    });
}

// Size limits: 2**99999, which is 100000 bits, is accepted, while anything one bit longer fails. A
// text of exactly 10,000,000 characters ('ab' * 5000000) is accepted, and one more character
// fails. A tuple of 999,999 items is accepted but 1,000,001 fails, and so does 1000 copies of a
// 1000-item tuple. An empty text repeated 10**12 times stays empty and is accepted.
void TestCondition::limits_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    addCases({
        {"2**99999 > 0", "bool True"},
        {"2**100000", "failure"},
        {"2**99999 * 2", "failure"},
        {"-(2**99999) - 2**99999", "failure"},
        {"(2**50000)**2", "failure"},
        {"2**99999 // 2**99998", "int 2"},
        {"('ab' * 5000000) == 'ab' * 5000000", "bool True"},
        {"'ab' * 5000000 + 'c'", "failure"},
        {"'a' * 10000001", "failure"},
        {"9**9**9**9", "failure"},
        {"'a'*10**12", "failure"},
        {"'' * 10**12", "str "},
        {"2**10**10", "failure"},
        {"(10**100)**(10**100)", "failure"},
        {"10**400 * 0", "int 0"},
        {"len((0,) * 10**6)", "failure"},
        {"((0,) * 999999)[0]", "failure"},
        {"(0,) * 999999 == (0,) * 999999", "bool True"},
        {"(0,) * 1000001", "failure"},
        {"((0,) * 1000,) * 1000", "failure"},
        {"('a' * 10**7,) * 2", "failure"},
    });
}

// Each row expects failure. A tree more than 200 levels deep fails (here 201 parentheses, while
// longFlatInputs shows 200 succeed), as do unclosed brackets, long chains of prefix operators and
// values over the size limits. 30104 nines make a number of about 30104 × log2(10) ≈ 100003 bits,
// just over the 100000 bits that 2**99999 has.
void TestCondition::hostileInputsFail_data()
{
    QTest::addColumn<QString>("expression");
    const auto row = [](const char *name, const QString &e) { QTest::newRow(name) << e; };
    row("100000 (", QString(100000, QLatin1Char('(')) + QLatin1Char('1') + QString(100000, QLatin1Char(')')));
    row("100000 [", QString(100000, QLatin1Char('[')));
    row("201 (", QString(201, QLatin1Char('(')) + QLatin1Char('1') + QString(201, QLatin1Char(')')));
    row("100000 -", QString(100000, QLatin1Char('-')) + QLatin1Char('1'));
    row("100000 not", QStringLiteral("not ").repeated(100000) + QLatin1Char('1'));
    row("100000 **", QStringLiteral("2**").repeated(100000) + QLatin1Char('2'));
    row("100000 if-else", QStringLiteral("1 if 1 else ").repeated(100000) + QLatin1Char('0'));
    row("1 M digit literal", QString(1000000, QLatin1Char('9')));
    row("30104 digit literal", QString(30104, QLatin1Char('9')));
    row("text literal over 10 M", QLatin1Char('\'') + QString(10000001, QLatin1Char('a')) + QLatin1Char('\''));
    row("many big powers", QStringLiteral("(7**35000 * 7**35000 > 0) + ").repeated(300) + QLatin1Char('1'));
    // Seven nested levels of 100 copies each come to 100**7 items in all.
    row("nested repeats", QStringLiteral("(((((((0,)*100,)*100,)*100,)*100,)*100,)*100,)*100"));
    // Each term alone is accepted, since longFlatInputs evaluates 'a' * 10000000 successfully;
    // only the 300 terms together are expected to fail.
    row("many long texts", QStringLiteral("('a' * 10**7 > '') + ").repeated(300) + QLatin1Char('1'));
}

void TestCondition::hostileInputsFail()
{
    QFETCH(QString, expression);
    // Only failure is checked here, not which limit caused it.
    QVERIFY(!sheets::EvalTiaojian(expression));
}

void TestCondition::longFlatInputs()
{
    // Long runs of one level neither nest the tree nor the stack.
    QStringList ones;
    // 200000 ones joined by '+' make 399,999 characters, inside the length limit.
    for (int i = 0; i < 200000; ++i)
        ones << QStringLiteral("1");
    // A flat sum of this length must neither nest the parse tree nor deepen the stack.
    QCOMPARE(evalText(ones.join(QLatin1Char('+'))), QStringLiteral("int 200000"));
    // (150,000 terms: with " and " between them, 200,000 would pass the length limit.)
    QCOMPARE(evalText(ones.mid(0, 150000).join(QStringLiteral(" and "))), QStringLiteral("int 1"));
    QCOMPARE(evalText(ones.join(QStringLiteral(" == "))), QStringLiteral("bool True"));
    // The description of a 200000-item tuple is long, so only its size is checked. It must exceed
    // 200000 characters, which "failure" could not.
    QCOMPARE(evalText(QLatin1Char('(') + ones.join(QLatin1Char(',')) + QLatin1Char(')')).size() > 200000, true);
    // 100000 adjacent 'a' literals join into one text of 100000 characters.
    QCOMPARE(evalText(QStringLiteral("'a' ").repeated(100000)), QStringLiteral("str ") + QString(100000, QLatin1Char('a')));
    // Exactly 200 levels of nesting is still accepted.
    QCOMPARE(evalText(QString(200, QLatin1Char('(')) + QLatin1Char('1') + QString(200, QLatin1Char(')'))),
             QStringLiteral("int 1"));
    const QString text = QStringLiteral("'a' * 10000000");
    // A text of exactly 10,000,000 characters is accepted; limits_data shows one more fails.
    const auto v = sheets::EvalTiaojian(text);
    QVERIFY(v);
    QCOMPARE(v->text.size(), 10000000);
}

void TestCondition::lengthLimit_data()
{
    // No field or cell holds a condition this long: beyond the limit the text
    // is refused before it is read (a 50 MB "1+1+..." took 18 s and 1.4 GB).
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    // "1+" repeated (half - 1) times plus "1" comes to 2·half − 1 characters, just under
    // kMaxExpressionLength, and adds up to half ones. One more "1+" takes it past the limit.
    const int half = sheets::kMaxExpressionLength / 2;
    QTest::newRow("1+1+... one short of the limit") << QStringLiteral("1+").repeated(half - 1) + QLatin1Char('1')
                                                    << QStringLiteral("int %1").arg(half);
    QTest::newRow("1+1+... one past the limit") << QStringLiteral("1+").repeated(half) + QLatin1Char('1')
                                                << QStringLiteral("failure");
    QTest::newRow("1+1+... of 20 M characters") << QStringLiteral("1+").repeated(10'000'000) + QLatin1Char('1')
                                                << QStringLiteral("failure");
    // Whitespace counts toward the limit: spaces fill the whole limit and the '1' goes one past
    // it.
    QTest::newRow("spaces past the limit") << QString(sheets::kMaxExpressionLength, QLatin1Char(' ')) + QLatin1Char('1')
                                           << QStringLiteral("failure");
}

void TestCondition::fillsBeyondTheLengthLimit()
{
    // Filled in, these would grow past the limit: they come back empty, and
    // the empty text fails.
    const QString cell(2000, QLatin1Char('7'));
    // The condition holds 500 x's. Filled with a 2000-character cell, they would add about a
    // million characters, past the length limit.
    const QString wrapped = sheets::WrapCellTiaojian(QStringLiteral("x+").repeated(500) + QLatin1Char('0'));
    // A fill that would exceed the limit returns an empty QString rather than a truncated text.
    QCOMPARE(sheets::FillCellTiaojian(wrapped, cell, CellTiaojianMode::ByValue), QString());
    // Empty text fails to evaluate, so an over-long fill never counts as holding.
    QVERIFY(!sheets::tiaojianHoldsOne(sheets::FillCellTiaojian(wrapped, cell, CellTiaojianMode::ByValue)));
    // By length, each x becomes "2000": four characters in place of one, so the text grows by 3 ×
    // 500 = 1500.
    QCOMPARE(sheets::FillCellTiaojian(wrapped, cell, CellTiaojianMode::ByLength).size(), wrapped.size() + 3 * 500);
    const auto label = sheets::PrepLabelTiaojian(QStringLiteral("【a】+").repeated(500) + QLatin1Char('0'), labels({{"a", 0}}));
    QVERIFY(label.ok());
    // Label filling has the same limit: 500 copies of the 2000-character cell come back as an
    // empty QString.
    QCOMPARE(sheets::FillLabelTiaojian(label.tiaojian, rowOf({cell})), QString());
    // The label scheme wraps with "1 if … else 0" and no parentheses, unlike the cell scheme's "(
    // … )".
    QCOMPARE(sheets::FillLabelTiaojian(label.tiaojian, rowOf({QStringLiteral("1")})),
             QStringLiteral("1 if ") + QStringLiteral("1+").repeated(500) + QStringLiteral("0 else 0"));
    // A text the longest cell a spreadsheet holds puts in a few times still fits.
    const QString longest(32767, QLatin1Char('7'));
    // Two copies of a 32767-character cell, about 65,550 characters, are still filled in full.
    QCOMPARE(sheets::FillCellTiaojian(sheets::WrapCellTiaojian(QStringLiteral("x>x")), longest, CellTiaojianMode::ByValue),
             QStringLiteral("1 if ( ") + longest + QLatin1Char('>') + longest + QStringLiteral(" ) else 0"));
}

void TestCondition::failureLeavesNoTrace()
{
    // Each evaluation starts afresh, whatever the previous one left behind.
    QCOMPARE(evalText(QStringLiteral("(1, 2, [3, 4 +")), QStringLiteral("failure"));
    // Follows a parse that failed with brackets still open; nothing from it may leak into this
    // result.
    QCOMPARE(evalText(QStringLiteral("(5, 6)")), QStringLiteral("tuple(int 5, int 6)"));
    // A runtime failure deep inside a nested tuple must not disturb the next evaluation either.
    QCOMPARE(evalText(QStringLiteral("(1, (2, 1/0))")), QStringLiteral("failure"));
    QCOMPARE(evalText(QStringLiteral("[7, (8,)]")), QStringLiteral("list[int 7, tuple(int 8)]"));
    // Adding a number to the full-size text fails, and the next evaluation still succeeds.
    QCOMPARE(evalText(QStringLiteral("'a' * 10**7 + 1")), QStringLiteral("failure"));
    QCOMPARE(evalText(QStringLiteral("'ok' + 'ok'")), QStringLiteral("str okok"));
}

// Runs evaluate conditions on worker threads that end with the run; each
// thread's scratch memory goes with it, and nothing breaks as it does.
void TestCondition::evaluatedOnThreadsThatEnd()
{
    // The expression exercises texts, a big integer and mixed sequences. It is true because a list
    // never equals a tuple, and `and` returns that last True.
    const QString expression = QStringLiteral("('abc' + 'def') * 30 != '' and 2 ** 100 > 1 and [1, 'x'] != (1,)");
    std::atomic<int> held{0};
    // Each round starts four threads and joins them all before the next round, so over 300 rounds
    // threads keep starting and ending.
    for (int round = 0; round < 300; ++round) {
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                if (sheets::tiaojianHoldsNonZero(expression))
                    ++held;
            });
        for (std::thread &t : workers)
            t.join();
    }
    // 300 rounds × 4 threads: every single evaluation must hold.
    QCOMPARE(held.load(), 1200);
}

// The rows show that `nonZero` is not truthiness. Empty text and empty tuples count as non-zero,
// and only numeric zeros (0, False, 0.0, -0.0) and failures do not. `one` holds only for a numeric
// value equal to 1. A failure gives false for both.
void TestCondition::holds_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("nonZero");
    QTest::addColumn<bool>("one");
    const auto row = [](const char *e, bool nonZero, bool one) {
        QTest::newRow(e) << QString::fromUtf8(e) << nonZero << one;
    };
    row("1", true, true);
    row("0", false, false);
    row("True", true, true);
    row("False", false, false);
    row("1.0", true, true);
    row("0.0", false, false);
    row("-0.0", false, false);
    row("2", true, false);
    row("0.5", true, false);
    row("10**30", true, false);
    row("1e999 - 1e999", true, false);
    row("'0'", true, false);
    row("''", true, false);
    row("()", true, false);
    row("(1,)", true, false);
    row("[0]", true, false);
    row("1/0", false, false);
    row("张三", false, false);
    row("1 if 3 > 2 else 0", true, true);
    row("1 if 3 < 2 else 0", false, false);
}

void TestCondition::holds()
{
    QFETCH(QString, expression);
    QFETCH(bool, nonZero);
    QFETCH(bool, one);
    // The text-taking and value-taking forms must agree on every row.
    QCOMPARE(sheets::tiaojianHoldsNonZero(expression), nonZero);
    QCOMPARE(sheets::tiaojianHoldsOne(expression), one);
    const auto v = sheets::EvalTiaojian(expression);
    QCOMPARE(sheets::holdsNonZero(v), nonZero);
    QCOMPARE(sheets::holdsOne(v), one);
}

// The pairs include unequal ones: text against number, tuple against list, and nan against nan.
void TestCondition::languageEquality_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    const auto row = [](const char *a, const char *b) { QTest::newRow(a) << QString::fromUtf8(a) << QString::fromUtf8(b); };
    row("1", "1.0");
    row("True", "1");
    row("2**53 + 1", "2.0**53");
    row("(1, 2)", "[1, 2]");
    row("(1, 'a')", "(1.0, 'a')");
    row("'1'", "1");
    row("10**400", "1e999");
    row("1e999 - 1e999", "1e999 - 1e999");
}

void TestCondition::languageEquality()
{
    // conditionEquals agrees with the language's own ==.
    QFETCH(QString, a);
    QFETCH(QString, b);
    const auto va = sheets::EvalTiaojian(a);
    const auto vb = sheets::EvalTiaojian(b);
    QVERIFY(va && vb);
    // Each side is parenthesised, so the whole of it is one operand of ==, whatever operators it
    // holds.
    const auto same = sheets::EvalTiaojian(QLatin1Char('(') + a + QStringLiteral(") == (") + b + QLatin1Char(')'));
    QVERIFY(same);
    // Checked both ways, so `conditionEquals` must be symmetric wherever the language's == is.
    QCOMPARE(sheets::conditionEquals(*va, *vb), same->boolean);
    QCOMPARE(sheets::conditionEquals(*vb, *va), same->boolean);
}

// Placeholders come back once each, in order of first appearance. The wrapped form is "1 if " +
// condition + " else 0". The rows show that a run starts at the first 【 and ends at the next 】,
// and that any 【 inside it is dropped before the lookup, so 【a【b】 resolves through "ab". A line
// break ends a run, and an unmatched 】 or a trailing 【 stays as text.
void TestCondition::prepLabel_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("wrapped");
    QTest::addColumn<QStringList>("placeholders"); // "text=column"
    const auto row = [](const char *name, const char *c, const char *w, QStringList p) {
        QTest::newRow(name) << QString::fromUtf8(c) << QString::fromUtf8(w) << p;
    };
    row("one", "'【姓名】'=='张三'", "1 if '【姓名】'=='张三' else 0", {QStringLiteral("【姓名】=0")});
    row("two in order", "【年龄】>=18 and '【姓名】'!=''", "1 if 【年龄】>=18 and '【姓名】'!='' else 0",
        {QStringLiteral("【年龄】=2"), QStringLiteral("【姓名】=0")});
    row("repeated", "【年龄】>1 and 【年龄】<9", "1 if 【年龄】>1 and 【年龄】<9 else 0", {QStringLiteral("【年龄】=2")});
    row("none", "1 > 0", "1 if 1 > 0 else 0", {});
    row("nested open names ab", "【a【b】 == 1", "1 if 【a【b】 == 1 else 0", {QStringLiteral("【a【b】=5")});
    row("open without close stays", "'【' == '【' and 【ab】", "1 if '【' == '【' and 【ab】 else 0",
        {QStringLiteral("【' == '【' and 【ab】=-1")});
    row("lone open at end", "【年龄】 > 1 or '【'", "1 if 【年龄】 > 1 or '【' else 0", {QStringLiteral("【年龄】=2")});
    row("line break ends a run", "(【a\n【年龄】)", "1 if (【a\n【年龄】) else 0", {QStringLiteral("【年龄】=2")});
    row("close first", "】【年龄】", "1 if 】【年龄】 else 0", {QStringLiteral("【年龄】=2")});
    row("empty label", "【】 == 1", "1 if 【】 == 1 else 0", {QStringLiteral("【】=7")});
}

void TestCondition::prepLabel()
{
    QFETCH(QString, condition);
    QFETCH(QString, wrapped);
    QFETCH(QStringList, placeholders);
    // "ab" serves the nested-open row, and "" serves the empty label 【】.
    QHash<QString, int> map = labels({{"姓名", 0}, {"性别", 1}, {"年龄", 2}, {"ab", 5}, {"", 7}});
    // A label that takes in the text between an unmatched 【 and a later 】.
    map.insert(QStringLiteral("' == '' and ab"), -1);
    const sheets::PrepLabelResult r = sheets::PrepLabelTiaojian(condition, map);
    QVERIFY(r.ok());
    QCOMPARE(r.tiaojian.wrapped, wrapped);
    QStringList got;
    // `placeholders` is walked in order, so the comparison also checks the order of first
    // appearance.
    for (const auto &[text, column] : r.tiaojian.placeholders)
        got << text + QLatin1Char('=') + QString::number(column);
    QCOMPARE(got, placeholders);
}

// Only the first unknown placeholder in the text is reported, brackets included. The lookup is
// exact, so case and spaces matter.
void TestCondition::prepLabelInvalid_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("invalid");
    QTest::newRow("unknown") << QStringLiteral("【不存在】 > 1") << QStringLiteral("【不存在】");
    QTest::newRow("first unknown of two") << QStringLiteral("【姓名】=='a' and 【x】 and 【y】") << QStringLiteral("【x】");
    QTest::newRow("case matters") << QStringLiteral("【AB】") << QStringLiteral("【AB】");
    QTest::newRow("spaces are kept") << QStringLiteral("【 姓名】") << QStringLiteral("【 姓名】");
}

void TestCondition::prepLabelInvalid()
{
    QFETCH(QString, condition);
    QFETCH(QString, invalid);
    const sheets::PrepLabelResult r = sheets::PrepLabelTiaojian(condition, labels({{"姓名", 0}, {"ab", 1}}));
    QVERIFY(!r.ok());
    QCOMPARE(r.invalidPlaceholder, invalid);
}

void TestCondition::fillLabel()
{
    const auto map = labels({{"a", 0}, {"b", 1}, {"c", 2}});
    const auto prep = [&](const char *c) {
        const auto r = sheets::PrepLabelTiaojian(QString::fromUtf8(c), map);
        // Q_ASSERT is compiled out in release builds, so there a failed prep goes unnoticed here.
        Q_ASSERT(r.ok());
        return r.tiaojian;
    };
    // Every occurrence, unquoted and unescaped.
    QCOMPARE(sheets::FillLabelTiaojian(prep("【a】+【a】=='【a】'"), rowOf({QStringLiteral("1"), {}, {}})),
             QStringLiteral("1 if 1+1=='1' else 0"));
    QCOMPARE(sheets::FillLabelTiaojian(prep("'【a】'=='x'"), rowOf({QStringLiteral("it's"), {}, {}})),
             QStringLiteral("1 if 'it's'=='x' else 0"));
    // A cell text holding a later placeholder is filled too; an earlier one is not.
    QCOMPARE(sheets::FillLabelTiaojian(prep("'【a】' and 【b】"),
                                       rowOf({QStringLiteral("【b】"), QStringLiteral("7"), {}})),
             QStringLiteral("1 if '7' and 7 else 0"));
    QCOMPARE(sheets::FillLabelTiaojian(prep("'【a】' and 【b】"),
                                       rowOf({QStringLiteral("x"), QStringLiteral("【a】"), {}})),
             QStringLiteral("1 if 'x' and 【a】 else 0"));
    // A column without an item leaves its placeholder, and the evaluation fails.
    const QString unfilled = sheets::FillLabelTiaojian(prep("【c】 > 1 or 【a】 > 1"), rowOf({QStringLiteral("5")}));
    QCOMPARE(unfilled, QStringLiteral("1 if 【c】 > 1 or 5 > 1 else 0"));
    // An unfilled 【c】 is no valid syntax, so the whole condition fails.
    QVERIFY(!sheets::EvalTiaojian(unfilled));
    // The callback is asked once per distinct placeholder.
    QList<int> asked;
    sheets::FillLabelTiaojian(prep("【b】 【a】 【b】 【a】"), [&](int column) -> std::optional<QString> {
        asked << column;
        return QStringLiteral("0");
    });
    // "【b】 【a】 【b】 【a】" asks for column 1, then column 0, each once.
    QCOMPARE(asked, (QList<int>{1, 0}));
}

// Cells go in unquoted. A text cell without quotes becomes a bare word and fails, and an empty
// cell leaves "1 if >=18 else 0", which fails too.
void TestCondition::labelScheme_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QStringList>("row"); // 姓名, 性别, 年龄
    QTest::addColumn<bool>("holds");
    const auto row = [](const char *name, const char *c, QStringList cells, bool holds) {
        QTest::newRow(name) << QString::fromUtf8(c) << cells << holds;
    };
    const QString zs = QStringLiteral("张三");
    const QString man = QStringLiteral("男");
    row("quoted text holds", "'【姓名】'=='张三'", {zs, man, QStringLiteral("20")}, true);
    row("quoted text fails", "'【姓名】'=='张三'", {QStringLiteral("李四"), man, QStringLiteral("20")}, false);
    row("unquoted text is a word", "【姓名】=='张三'", {zs, man, QStringLiteral("20")}, false);
    row("number 20", "【年龄】>=18", {zs, man, QStringLiteral("20")}, true);
    row("number 17", "【年龄】>=18", {zs, man, QStringLiteral("17")}, false);
    // This is empty but not null, so `rowOf` gives an empty item rather than none.
    row("empty cell", "【年龄】>=18", {zs, man, QString(QLatin1String(""))}, false);
    row("no item", "【年龄】>=18", {zs, man}, false);
    row("repeated placeholder", "【年龄】>=18 and 【年龄】<60", {zs, man, QStringLiteral("20")}, true);
    row("repeated placeholder fails", "【年龄】>=18 and 【年龄】<60", {zs, man, QStringLiteral("70")}, false);
    row("and or", "'【性别】'=='男' and 【年龄】>=18 or '【姓名】'=='王五'", {zs, man, QStringLiteral("20")}, true);
    row("float cell", "【年龄】>=18", {zs, man, QStringLiteral("18.5")}, true);
    row("condition value 0.0", "【年龄】*0.0", {zs, man, QStringLiteral("5")}, false);
    row("text value holds", "'【姓名】'", {zs, man, QStringLiteral("5")}, true);
    row("line break in brackets", "(【年龄】 >= 18 and\n【年龄】 < 60)", {zs, man, QStringLiteral("20")}, true);
    // Without brackets around it, the line break is not a space, because label wrapping adds no
    // parentheses.
    row("line break outside", "【年龄】 >= 18 and\n【年龄】 < 60", {zs, man, QStringLiteral("20")}, false);
}

void TestCondition::labelScheme()
{
    QFETCH(QString, condition);
    QFETCH(QStringList, row);
    QFETCH(bool, holds);
    const auto r = sheets::PrepLabelTiaojian(condition, labels({{"姓名", 0}, {"性别", 1}, {"年龄", 2}}));
    QVERIFY(r.ok());
    const QString filled = sheets::FillLabelTiaojian(r.tiaojian, rowOf(row));
    // The label scheme is judged with `tiaojianHoldsNonZero`.
    QCOMPARE(sheets::tiaojianHoldsNonZero(filled), holds);
}

void TestCondition::fillCell_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<bool>("byLength");
    QTest::addColumn<QString>("filled");
    const auto row = [](const char *name, const char *c, const char *cell, bool len, const char *f) {
        QTest::newRow(name) << QString::fromUtf8(c) << QString::fromUtf8(cell) << len << QString::fromUtf8(f);
    };
    // Cell wrapping is "1 if ( " + condition + " ) else 0".
    row("plain", "x>3", "5", false, "1 if ( 5>3 ) else 0");
    // Every lower-case x is replaced, even inside words and quoted texts, and the text put in is
    // not searched again.
    row("every x, also in words and texts", "'xyz'=='x' and max", "abc", false,
        "1 if ( 'abcyz'=='abc' and maabc ) else 0");
    row("text put in is not searched again", "x=='x'", "xx", false, "1 if ( xx=='xx' ) else 0");
    row("capital X stays", "X>3", "5", false, "1 if ( X>3 ) else 0");
    row("empty cell", "x>3", "", false, "1 if ( >3 ) else 0");
    row("length", "x>=2 and x<=4", "张三", true, "1 if ( 2>=2 and 2<=4 ) else 0");
    row("length of empty", "x==0", "", true, "1 if ( 0==0 ) else 0");
    // Length counts code points: "a" plus one character beyond U+FFFF is three UTF-16 units but
    // length 2.
    row("length counts code points", "x", "a\U0001F600", true, "1 if ( 2 ) else 0");
    row("no x", "1", "5", false, "1 if ( 1 ) else 0");
}

void TestCondition::fillCell()
{
    QFETCH(QString, condition);
    QFETCH(QString, cell);
    QFETCH(bool, byLength);
    QFETCH(QString, filled);
    const QString wrapped = sheets::WrapCellTiaojian(condition);
    QCOMPARE(sheets::FillCellTiaojian(wrapped, cell, byLength ? CellTiaojianMode::ByLength : CellTiaojianMode::ByValue),
             filled);
}

void TestCondition::cellScheme_data()
{
    // Because the condition is lower-cased, "true" arrives as a bare word and fails, and
    // upper-case X cannot appear.
    QTest::addColumn<QString>("condition"); // as the window hands it over: lower-cased
    QTest::addColumn<QString>("cell");
    QTest::addColumn<bool>("byLength");
    QTest::addColumn<bool>("holds");
    const auto row = [](const char *name, const char *c, const char *cell, bool len, bool holds) {
        QTest::newRow(name) << QString::fromUtf8(c) << QString::fromUtf8(cell) << len << holds;
    };
    row("number 5", "x>3", "5", false, true);
    row("number 2", "x>3", "2", false, false);
    row("word abc", "x>3", "abc", false, false);
    row("empty", "x>3", "", false, false);
    row("quoted abc", "'x'=='abc'", "abc", false, true);
    row("every x replaced", "'xyz'=='x'", "abc", false, false);
    row("length 张三", "x>=2 and x<=4", "张三", true, true);
    row("length abcd", "x>=2 and x<=4", "abcd", true, true);
    row("length 1234", "x>=2 and x<=4", "1234", true, true);
    row("length abcde", "x>=2 and x<=4", "abcde", true, false);
    row("lower-cased X", "x>3", "5", false, true);
    row("true typed by the user", "true", "5", false, false);
    row("full-width parentheses", "（x>3 and x<=10）", "5", false, false);
    row("chain 3", "3<x<=10", "3", false, false);
    row("chain 4", "3<x<=10", "4", false, true);
    row("chain 10", "3<x<=10", "10", false, true);
    row("chain 11", "3<x<=10", "11", false, false);
    // The cell texts "nan" and "inf" become bare names, which the language rejects.
    row("nan", "x>3", "nan", false, false);
    row("inf", "x>3", "inf", false, false);
    row("negative", "x<0", "-5", false, true);
    row("big", "x>10**20", "123456789012345678901234567890", false, true);
    // "1 if ( 2 ) else 0" gives 1, so a wrapped cell condition can be judged with
    // `tiaojianHoldsOne`.
    row("value 2 is true", "x", "2", false, true);
    row("value 0.0 is false", "x", "0.0", false, false);
    row("empty text is false", "'x'", "", false, false);
    row("membership", "'x' in ('a', 'b')", "b", false, true);
}

void TestCondition::cellScheme()
{
    QFETCH(QString, condition);
    QFETCH(QString, cell);
    QFETCH(bool, byLength);
    QFETCH(bool, holds);
    const QString wrapped = sheets::WrapCellTiaojian(condition);
    const QString filled =
        sheets::FillCellTiaojian(wrapped, cell, byLength ? CellTiaojianMode::ByLength : CellTiaojianMode::ByValue);
    // The text form and the value form must give the same answer.
    QCOMPARE(sheets::tiaojianHoldsOne(filled), holds);
    QCOMPARE(sheets::holdsOne(sheets::EvalTiaojian(filled)), holds);
}

// The slips a user makes, each named, and conditions of the language that
// must not be taken for one. `cell` marks the cell scheme (lower-cased text).
void TestCondition::slips_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("cell");
    // Messages come in the order their slips appear in the text. A condition the language accepts
    // gets none in either scheme.
    QTest::addColumn<QString>("expected"); ///< the slips joined by "\n"; empty: none
    const auto row = [](const char *tag, const char *condition, bool cell, const char *expected) {
        QTest::newRow(tag) << QString::fromUtf8(condition) << cell << QString::fromUtf8(expected);
    };
    row("text without quotes", "【部门】==销售部", false,
        "文字“销售部”没有加引号：比较文字时须写成'销售部'，单元格的值也须加引号，如'【部门】'=='销售部'。");
    row("text without quotes, placeholder quoted", "'【部门】'==销售部", false,
        "文字“销售部”没有加引号：比较文字时须写成'销售部'。");
    row("latin text without quotes", "x==abc", true, "文字“abc”没有加引号：比较文字时须写成'abc'，x 也须加引号，如'x'=='abc'。");
    row("single =", "【年龄】=18", false, "单个等号“=”不是比较符：判断相等须写“==”。");
    row("=>", "x=>3", true, "“=>”须写成“>=”。");
    row("=<", "【年龄】=<3", false, "“=<”须写成“<=”。");
    row("full-width sign and digits", "【年龄】＞＝１２", false,
        "全角符号“＞＝”须改为半角符号“>=”（请切换到英文输入法）。\n全角数字“１２”须改为半角数字“12”。");
    row("full-width brackets", "（x>3 and x<=10）", true,
        "全角符号“（”须改为半角符号“(”（请切换到英文输入法）。\n全角符号“）”须改为半角符号“)”（请切换到英文输入法）。");
    row("ideographic space", "x>3　and x<5", true, "表达式中有全角空格，须改为半角空格。");
    row("且", "【年龄】>18 且 【年龄】<60", false, "“且”不是逻辑词：两个条件同时成立须用 and 连接（前后留空格）。");
    row("或者", "x<3 或者 x>9", true, "“或者”不是逻辑词：两个条件有一个成立即可须用 or 连接（前后留空格）。");
    row("AND", "【年龄】>18 AND 【年龄】<60", false, "“AND”须写成小写的“and”。");
    row("&&", "x>1 && x<5", true, "“&&”不是逻辑词：须用 and 连接（前后留空格）。");
    row("||", "x<1 || x>5", true, "“||”不是逻辑词：须用 or 连接（前后留空格）。");
    row("!", "!(x>3)", true, "“!”须写成 not（前后留空格）。");
    row("true lower-cased", "x>0 == true", true, "“true”无法识别：筛选表达式会转为小写，请用 1 和 0 代替 True 和 False。");
    row("TRUE", "【在职】==TRUE", false, "“TRUE”须写成“True”（首字母大写）。");
    row("Chinese quotes", "'【性别】'==‘男’", false, "中文引号‘’或“”须改为英文引号 ' 或 \"。");
    row("unpaired quote", "'【性别】'=='男", false, "引号 ' 没有配对：文字须写在一对英文引号之间。");
    row("unpaired 【", "【年龄>18", false, "“【”没有配对的“】”：标签须写成【标签】。");
    row("【】 in a filter", "【工资】>0", true, "筛选条件中用 x 代表单元格，不能用【】写标签。");
    row("two slips, text order", "【a】=1 且 【b】==2", false,
        "单个等号“=”不是比较符：判断相等须写“==”。\n“且”不是逻辑词：两个条件同时成立须用 and 连接（前后留空格）。");

    // The language as it is: nothing to name.
    for (const char *ok : {"'【部门】'=='销售部'", "【年龄】>=18 and 【年龄】<60", "not 【a】 != 1",
                           "'【a】' in ('甲', '乙＝', \"且\")", "1e3 < 【a】 <= 2.5E+4", "【a】 % 2 == 0 or 【b】 // 3",
                           "(【a】 if 【b】 else 【c】)", "'a=b' == '【c】'", "[1, 2] != (1,)", "True and not False",
                           "u'【a】' != r'\\d'"})
        QTest::newRow(ok) << QString::fromUtf8(ok) << false << QString();
    for (const char *ok : {"x>3 and x<=10", "'x'=='abc'", "3<x<=10", "(x<=3 or x>=10)", "'x' in '张三李四'"})
        QTest::newRow(ok) << QString::fromUtf8(ok) << true << QString();
}

void TestCondition::slips()
{
    QFETCH(QString, condition);
    QFETCH(bool, cell);
    QFETCH(QString, expected);
    // The scheme decides whether 【】 placeholders or x are the expected way to refer to the cell.
    const sheets::ConditionScheme scheme = cell ? sheets::ConditionScheme::Cell : sheets::ConditionScheme::Label;
    QCOMPARE(sheets::conditionSlips(condition, scheme).join('\n'), expected);

    // A named slip is a condition that no row can evaluate; without a slip,
    // a row of numbers evaluates it.
    for (const char *cellText : {"12", "销售部", ""}) {
        QString filled;
        if (cell) {
            filled = sheets::FillCellTiaojian(sheets::WrapCellTiaojian(condition), QString::fromUtf8(cellText),
                                              CellTiaojianMode::ByValue);
        } else {
            const sheets::PrepLabelResult prep =
                sheets::PrepLabelTiaojian(condition, {{"部门", 0}, {"年龄", 0}, {"性别", 0}, {"在职", 0},
                                                      {"a", 0}, {"b", 0}, {"c", 0}});
            // A condition whose placeholders do not resolve is skipped for the label scheme.
            if (!prep.ok())
                continue;
            filled = sheets::FillLabelTiaojian(prep.tiaojian, [&](int) { return QString::fromUtf8(cellText); });
        }
        // A named slip must fail for all three cells. Without a slip, only the number "12" must
        // evaluate, since a word or an empty cell may fail on its own.
        if (!expected.isEmpty())
            QVERIFY2(!sheets::EvalTiaojian(filled), qPrintable(filled));
        else if (QByteArray(cellText) == "12")
            QVERIFY2(sheets::EvalTiaojian(filled), qPrintable(filled));
    }
}

// Without a slip, the cause lies in what the row put in.
void TestCondition::failureCauses_data()
{
    // A slip in the condition takes precedence over any cause from the row ("slip first").
    // Otherwise the cause is an empty cell, an unquoted text cell, a quote, backslash or line
    // break in a quoted cell, or else the filled text itself.
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("cell");
    QTest::addColumn<QString>("text"); ///< the cell text of 【a】 or x
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *tag, const char *condition, bool cell, const char *text, const char *expected) {
        QTest::newRow(tag) << QString::fromUtf8(condition) << cell << QString::fromUtf8(text)
                           << QString::fromUtf8(expected);
    };
    row("empty cell", "【a】>=18", false, "", "【a】在这一行为空，空单元格不能当作数字计算。");
    row("text cell, bare", "【a】=='销售部'", false, "销售部", "【a】的值“销售部”不是数字：比较文字时须给【a】加引号，写成'【a】'。");
    row("quote in a quoted cell", "'【a】'=='x'", false, "O'Neil", "【a】的值“O'Neil”中含有引号、反斜杠或换行，放进引号后无法计算。");
    // When no simpler cause applies, the message quotes the filled text.
    row("division by zero", "1/【a】>0", false, "0", "按这一行的值代入后为 1 if 1/0>0 else 0 ，无法计算（如除以0、文字与数字比较大小）。");
    row("slip first", "【a】=18", false, "", "单个等号“=”不是比较符：判断相等须写“==”。");
    row("empty cell by value", "x>3", true, "", "单元格为空，空单元格不能按数值大小比较（可勾选“忽略空值”）。");
    row("text cell by value", "x>3", true, "合计", "单元格内容“合计”不是数字，不能按数值大小比较（比较文字时须写成'x'=='…'）。");
    row("text against number, quoted", "'x'>3", true, "5", "按这一行的值代入后为 1 if ( '5'>3 ) else 0 ，无法计算（如除以0、文字与数字比较大小）。");
}

void TestCondition::failureCauses()
{
    QFETCH(QString, condition);
    QFETCH(bool, cell);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    if (cell) {
        // The cell scheme needs only the raw condition, the cell text and the mode.
        QCOMPARE(sheets::cellFailureCause(condition, text, CellTiaojianMode::ByValue), expected);
        return;
    }
    const sheets::PrepLabelResult prep = sheets::PrepLabelTiaojian(condition, {{"a", 0}});
    QVERIFY(prep.ok());
    // The label form takes both the raw condition and its prepared form, plus a callback that
    // supplies every column's text.
    QCOMPARE(sheets::labelFailureCause(condition, prep.tiaojian, [&](int) { return std::optional<QString>(text); }),
             expected);
}

// QTEST_APPLESS_MAIN creates no QApplication, so these tests run without one.
QTEST_APPLESS_MAIN(TestCondition)

#include "tst_condition.moc"
