#include "cellvalues.h"

#include "condition.h"

#include <string>

namespace cells {

namespace {

// A decimal that no double holds, in the layout of the text form of a
// double: plain when its leading digit's exponent lies in -4..15, else
// "d.ddde±XX".
QString decimalText(const sheets::Decimal &d)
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

} // namespace

std::optional<sheets::Value> readDecimal(QStringView text)
{
    if (std::optional<sheets::Value> v = sheets::exactNumber(text))
        return v;
    // A number no double holds as written keeps all its digits as text.
    const std::optional<sheets::Decimal> d = sheets::readDecimal(text);
    if (!d)
        return std::nullopt;
    return sheets::Value(decimalText(*d));
}

sheets::Value extractionValue(const sheets::RawCell &cell)
{
    // A number cell's text form reads back as the very same double.
    if (cell.isNumber())
        return sheets::numberValue(cell.number);
    const QString &t = cell.text;
    if (t.contains(QLatin1Char('.')) || sheets::codePointCount(t) < 9) {
        if (std::optional<sheets::Value> v = sheets::exactNumber(t))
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
        std::optional<sheets::Value> v = sheets::exactNumber(text);
        // What a number cell cannot hold stays the text the view showed.
        if (v && (v->isFloat() || (v->isInteger() && sheets::fitsDouble(v->integer()))))
            return std::move(*v);
    }
    return sheets::Value(text);
}

} // namespace cells
