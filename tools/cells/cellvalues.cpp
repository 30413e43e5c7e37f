#include "cellvalues.h"

#include "condition.h"

#include <QChar>
#include <QVector>

#include <cmath>

namespace cells {

namespace {

// A checked decimal text taken apart: value = ±digits × 10^exponent, with the
// digits free of leading and trailing zeros ("" for zero).
struct Decimal
{
    bool negative = false;
    std::string digits;
    long long exponent = 0;
};

// Only called on texts that sheets::readNumber accepted as a finite number,
// so the form is known to be good.
Decimal decompose(QStringView text)
{
    Decimal d;
    const QVector<uint> cps = text.toString().toUcs4();
    int i = 0;
    int end = cps.size();
    while (i < end && (QChar::isSpace(cps[i])))
        ++i;
    while (end > i && QChar::isSpace(cps[end - 1]))
        --end;
    if (i < end && (cps[i] == '+' || cps[i] == '-'))
        d.negative = cps[i++] == '-';
    long long fractionDigits = 0;
    bool point = false;
    for (; i < end; ++i) {
        const uint c = cps[i];
        if (c == '.') {
            point = true;
        } else if (c == 'e' || c == 'E') {
            ++i;
            break;
        } else if (c != '_') {
            d.digits.push_back(char('0' + QChar::digitValue(c)));
            if (point)
                ++fractionDigits;
        }
    }
    long long exponent = 0;
    if (i < end) {
        bool negative = false;
        if (cps[i] == '+' || cps[i] == '-')
            negative = cps[i++] == '-';
        constexpr long long cap = 1LL << 40;
        for (; i < end; ++i) {
            if (cps[i] != '_' && exponent < cap)
                exponent = exponent * 10 + QChar::digitValue(cps[i]);
        }
        if (negative)
            exponent = -exponent;
    }
    d.exponent = exponent - fractionDigits;
    const size_t first = d.digits.find_first_not_of('0');
    if (first == std::string::npos) {
        d.digits.clear();
        d.exponent = 0;
        return d;
    }
    d.digits.erase(0, first);
    const size_t last = d.digits.find_last_not_of('0');
    d.exponent += static_cast<long long>(d.digits.size() - 1 - last);
    d.digits.erase(last + 1);
    return d;
}

// A non-whole decimal in the layout of the text form of a double: plain
// when its leading digit's exponent lies in -4..15, else "d.ddde±XX".
QString decimalText(const Decimal &d)
{
    const long long n = static_cast<long long>(d.digits.size());
    const long long lead = n - 1 + d.exponent;
    std::string out = d.negative ? "-" : "";
    if (lead < -4 || lead >= 16) {
        out += d.digits[0];
        out += '.';
        out += n > 1 ? d.digits.substr(1) : std::string("0");
        out += 'e';
        out += lead < 0 ? '-' : '+';
        std::string e = std::to_string(lead < 0 ? -lead : lead);
        if (e.size() < 2)
            e.insert(0, 1, '0');
        out += e;
    } else if (lead >= 0) {
        out += d.digits.substr(0, size_t(lead + 1));
        out += '.';
        out += d.digits.substr(size_t(lead + 1));
    } else {
        out += "0.";
        out.append(size_t(-lead - 1), '0');
        out += d.digits;
    }
    return QString::fromLatin1(out.data(), int(out.size()));
}

bool isPlainDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

std::optional<sheets::Value> readDecimal(QStringView text)
{
    const std::optional<double> number = sheets::readNumber(text);
    if (!number)
        return std::nullopt;
    if (!std::isfinite(*number) || *number == 0)
        return sheets::numberValue(*number);
    // A text of at most 15 digits cannot hold more than 15 significant ones.
    int digitCount = 0;
    for (const QChar c : text)
        digitCount += isPlainDigit(c.unicode()) || !(c.unicode() < 0x80);
    if (digitCount <= 15)
        return sheets::numberValue(*number);

    const Decimal d = decompose(text);
    const long long n = static_cast<long long>(d.digits.size());
    // Up to 15 significant digits a double gives back exactly what was
    // written; near the ends of its range the double decides as before.
    if (n <= 15 || std::abs(n + d.exponent) > 300)
        return sheets::numberValue(*number);
    if (d.exponent >= 0) {
        sheets::Integer i(d.digits);
        for (long long k = 0; k < d.exponent; ++k)
            i *= 10;
        return sheets::Value(d.negative ? sheets::Integer(-i) : i);
    }
    return sheets::Value(decimalText(d));
}

sheets::Value extractionValue(const sheets::RawCell &cell)
{
    // A number cell's text form reads back as the very same double.
    if (cell.isNumber())
        return sheets::numberValue(cell.number);
    const QString &t = cell.text;
    if (t.contains(QLatin1Char('.')) || sheets::codePointCount(t) < 9) {
        if (std::optional<sheets::Value> v = readDecimal(t))
            return std::move(*v);
    }
    return sheets::Value(t);
}

QString filterText(const sheets::RawCell &cell)
{
    if (cell.isNumber())
        return sheets::textForm(sheets::numberValue(cell.number));
    if (std::optional<sheets::Value> v = readDecimal(cell.text))
        return sheets::textForm(*v);
    return cell.text;
}

QString summaryText(const sheets::RawCell &cell)
{
    if (cell.isNumber() && sheets::isWhole(cell.number))
        return sheets::formatInteger(sheets::exactInteger(cell.number));
    return sheets::textForm(cell.value());
}

sheets::Value exportValue(const QString &text, bool changshi)
{
    if (text.contains(QLatin1Char('.')) || (changshi && sheets::codePointCount(text) < 9)) {
        std::optional<sheets::Value> v = readDecimal(text);
        // What a number cell cannot hold stays the text the view showed.
        if (v && (v->isFloat() || (v->isInteger() && sheets::fitsDouble(v->integer()))))
            return std::move(*v);
    }
    return sheets::Value(text);
}

} // namespace cells
