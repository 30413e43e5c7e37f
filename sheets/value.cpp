#include "value.h"

#include <QChar>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace sheets {

namespace {

// White space that may surround a number: the ASCII controls \t \n \v \f \r
// and the space, plus every non-ASCII character Unicode counts as white space.
// The ASCII separators U+001C..U+001F are deliberately absent: they count as
// white space when stripping a text, yet a number surrounded by them does not
// read as a number, and cells must convert the same way everywhere.
bool isNumberSpace(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    switch (c) {
    case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Decimal value of the code point at p (advancing p past it), or -1 when it
// is not a decimal digit. Any script's decimal digits count, including those
// outside the Basic Multilingual Plane, but not superscripts or numerals of
// other kinds.
int decimalDigit(const char16_t *&p, const char16_t *end)
{
    const char16_t c = *p;
    if (c < 0x80) {
        if (c >= u'0' && c <= u'9') {
            ++p;
            return c - u'0';
        }
        return -1;
    }
    char32_t cp = c;
    int units = 1;
    if (QChar::isHighSurrogate(c)) {
        if (p + 1 == end || !QChar::isLowSurrogate(p[1]))
            return -1;
        cp = QChar::surrogateToUcs4(c, p[1]);
        units = 2;
    } else if (QChar::isLowSurrogate(c)) {
        return -1;
    }
    if (QChar::category(uint(cp)) != QChar::Number_DecimalDigit)
        return -1;
    const int v = QChar::digitValue(uint(cp));
    if (v < 0 || v > 9)
        return -1;
    p += units;
    return v;
}

// Case-insensitive match of the whole range with a lower-case ASCII word.
bool equalsWord(const char16_t *p, const char16_t *end, const char *word)
{
    const std::size_t n = std::strlen(word);
    if (std::size_t(end - p) != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = p[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        if (c != char16_t(word[i]))
            return false;
    }
    return true;
}

// The exponent of a checked ASCII number, `s` standing at its "e" (0 when
// `s` is at the end), saturated far beyond the range of a double.
long long exponentAt(const char *s, const char *end)
{
    long long exponent = 0;
    if (s < end) {
        ++s;
        bool negative = false;
        if (*s == '+' || *s == '-')
            negative = *s++ == '-';
        constexpr long long cap = 1LL << 40;
        for (; s < end; ++s) {
            if (exponent < cap)
                exponent = exponent * 10 + (*s - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    return exponent;
}

// Decimal exponent of the leading significant digit of a checked, unsigned
// ASCII number, saturated far beyond the range of a double. Only the sign
// matters: it tells an overflow from an underflow.
long long leadingExponent(const char *s, const char *end)
{
    long long position = 0; // of the first non-zero digit, relative to the point
    bool seenPoint = false;
    bool found = false;
    long long integerDigits = 0;
    long long fractionZeros = 0;
    for (; s < end && *s != 'e' && *s != 'E'; ++s) {
        if (*s == '.') {
            seenPoint = true;
            continue;
        }
        if (!found && *s != '0') {
            found = true;
            if (seenPoint)
                position = -(fractionZeros + 1);
        }
        if (!seenPoint && found)
            ++integerDigits;
        if (seenPoint && !found)
            ++fractionZeros;
    }
    if (found && integerDigits > 0)
        position = integerDigits - 1;
    const long long exponent = exponentAt(s, end);
    return position + exponent;
}

// Parses an unsigned number already checked and reduced to ASCII. The
// conversion is correctly rounded however many digits the text has; a
// magnitude beyond the double range becomes an infinity or a zero.
double parseAscii(const char *s, const char *end)
{
    double d = 0;
    const std::from_chars_result r = std::from_chars(s, end, d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        return leadingExponent(s, end) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return d;
}

// Holds the ASCII form of a number; short texts, which are nearly all of
// them, stay on the stack.
class AsciiBuffer
{
public:
    explicit AsciiBuffer(std::size_t capacity)
    {
        if (capacity > sizeof(m_small)) {
            m_large.resize(capacity);
            m_begin = &m_large[0];
        } else {
            m_begin = m_small;
        }
        m_end = m_begin;
    }
    AsciiBuffer(const AsciiBuffer &) = delete;
    AsciiBuffer &operator=(const AsciiBuffer &) = delete;

    void push(char c) { *m_end++ = c; }
    const char *begin() const { return m_begin; }
    const char *end() const { return m_end; }

private:
    char m_small[80];
    std::string m_large;
    char *m_begin;
    char *m_end;
};

} // namespace

void Value::setInteger(const Integer &i)
{
    // Called on a value that holds nothing yet.
    const auto &b = i.backend();
    if (b.size() == 1 && sizeof(boost::multiprecision::limb_type) == sizeof(std::uint64_t)) {
        const std::uint64_t magnitude = b.limbs()[0];
        constexpr std::uint64_t kLargest = std::uint64_t(std::numeric_limits<long long>::max());
        if (magnitude <= kLargest || (b.isneg() && magnitude == kLargest + 1)) {
            m_small = b.isneg() ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
            m_store = Store::Small;
            return;
        }
    }
    m_big = new Integer(i);
    m_store = Store::Big;
}

// copyWord() moves the numbers and the block pointer as one word.
static_assert(sizeof(double) == sizeof(long long) && sizeof(Integer *) <= sizeof(long long));

void Value::copyFrom(const Value &o)
{
    // Called on a value that holds nothing yet.
    if (o.m_store == Store::Text)
        new (&m_text) QString(o.m_text);
    else if (o.m_store == Store::Big)
        m_big = new Integer(*o.m_big);
    else
        copyWord(o);
    m_store = o.m_store;
}

bool Value::operator==(const Value &o) const
{
    if (m_store != o.m_store)
        return false;
    switch (m_store) {
    case Store::Text:
        return m_text == o.m_text;
    case Store::Small:
        return m_small == o.m_small;
    case Store::Big:
        return *m_big == *o.m_big;
    case Store::Float: {
        const double a = m_float;
        const double b = o.m_float;
        if (std::isnan(a) || std::isnan(b))
            return std::isnan(a) && std::isnan(b);
        // 0.0 and -0.0 show different text forms, so they are different values.
        return a == b && std::signbit(a) == std::signbit(b);
    }
    }
    return false;
}

char *formatDouble(double d, char *out)
{
    if (std::isnan(d)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (std::isinf(d)) {
        if (d < 0) {
            std::memcpy(out, "-inf", 4);
            return out + 4;
        }
        std::memcpy(out, "inf", 3);
        return out + 3;
    }

    // The scientific form of the shortest round-trip digits ("1.5e+16",
    // "-3e-05") is already the wanted text for large and small magnitudes;
    // for the rest its digits and exponent are laid out as a plain decimal.
    char sci[32];
    const std::to_chars_result r = std::to_chars(sci, sci + sizeof(sci), d, std::chars_format::scientific);
    const char *end = r.ptr;
    const char *e = static_cast<const char *>(std::memchr(sci, 'e', std::size_t(end - sci)));
    int exponent = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);
    if (exponent < -4 || exponent >= 16) {
        std::memcpy(out, sci, std::size_t(end - sci));
        return out + (end - sci);
    }

    const char *p = sci;
    char *o = out;
    if (*p == '-')
        *o++ = *p++;
    char digits[20];
    int n = 0;
    for (; p < e; ++p) {
        if (*p != '.')
            digits[n++] = *p;
    }
    if (exponent < 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -exponent - 1; ++i)
            *o++ = '0';
        std::memcpy(o, digits, std::size_t(n));
        o += n;
    } else {
        const int whole = exponent + 1;
        for (int i = 0; i < whole; ++i)
            *o++ = i < n ? digits[i] : '0';
        *o++ = '.';
        if (n > whole) {
            std::memcpy(o, digits + whole, std::size_t(n - whole));
            o += n - whole;
        } else {
            *o++ = '0';
        }
    }
    return o;
}

QString formatDouble(double d)
{
    char text[kDoubleTextRoom];
    return QString::fromLatin1(text, int(formatDouble(d, text) - text));
}

char *formatInteger(const Integer &i, char *out, std::size_t room)
{
    // One limb holds every whole number of 64 bits, the common case.
    const auto &b = i.backend();
    if (b.size() != 1 || sizeof(boost::multiprecision::limb_type) != sizeof(std::uint64_t)) {
        // Digits of a number below 2^bits: at most bits * log10(2) + 1, and a sign.
        const std::size_t bits = i.is_zero() ? 1 : boost::multiprecision::msb(abs(i)) + 1;
        if (bits * 30103 / 100000 + 2 > room)
            return nullptr;
        const std::string digits = i.str();
        if (digits.size() > room)
            return nullptr;
        std::memcpy(out, digits.data(), digits.size());
        return out + digits.size();
    }
    const std::uint64_t magnitude = b.limbs()[0];
    char text[24];
    char *o = text;
    if (b.isneg() && magnitude != 0)
        *o++ = '-';
    o = std::to_chars(o, text + sizeof(text), magnitude).ptr;
    const std::size_t n = std::size_t(o - text);
    if (n > room)
        return nullptr;
    std::memcpy(out, text, n);
    return out + n;
}

QString formatInteger(const Integer &i)
{
    char text[24];
    if (const char *end = formatInteger(i, text, sizeof(text)))
        return QString::fromLatin1(text, int(end - text));
    return QString::fromStdString(i.str());
}

QString textForm(const Value &v)
{
    switch (v.kind()) {
    case Value::Kind::Text:
        return v.text();
    case Value::Kind::Integer:
        if (const auto small = v.smallInteger()) {
            char text[24];
            return QString::fromLatin1(text, int(std::to_chars(text, text + sizeof(text), *small).ptr - text));
        }
        return formatInteger(v.integer());
    case Value::Kind::Float:
        return formatDouble(v.number());
    }
    return QString();
}

QString viewText(const Value &v)
{
    QString text = textForm(v);
    if (text == QLatin1String("None") || text == QLatin1String("NaN"))
        return QString();
    return text;
}

namespace {

enum class Scan { NoNumber, Digits, Infinity, NaN };

// Checks the form of a number and writes its unsigned ASCII equivalent into
// `ascii`: digits of any script become '0'..'9' and the underscores between
// digits are dropped. `ascii` must hold text.size() characters.
Scan scanNumber(QStringView text, bool &negative, AsciiBuffer &ascii)
{
    const char16_t *p = text.utf16();
    const char16_t *end = p + text.size();
    while (p < end && isNumberSpace(*p))
        ++p;
    while (end > p && isNumberSpace(end[-1]))
        --end;
    if (p == end)
        return Scan::NoNumber;

    negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
        if (p == end)
            return Scan::NoNumber;
    }

    // Most texts that are no number fail on their first character.
    const char16_t first = *p;
    if (first == u'i' || first == u'I') {
        if (equalsWord(p, end, "inf") || equalsWord(p, end, "infinity"))
            return Scan::Infinity;
        return Scan::NoNumber;
    }
    if (first == u'n' || first == u'N')
        return equalsWord(p, end, "nan") ? Scan::NaN : Scan::NoNumber;
    if (first != u'.' && !(first >= u'0' && first <= u'9') && first < 0x80)
        return Scan::NoNumber;

    int mantissaDigits = 0;
    bool point = false;
    bool exponent = false;
    int exponentDigits = 0;
    bool afterDigit = false; // the previous character was a digit
    while (p < end) {
        const int v = decimalDigit(p, end);
        if (v >= 0) {
            ascii.push(char('0' + v));
            if (exponent)
                ++exponentDigits;
            else
                ++mantissaDigits;
            afterDigit = true;
            continue;
        }
        const char16_t c = *p++;
        if (c == u'_') {
            // Only between two digits: the next character must be one too.
            if (!afterDigit || p == end)
                return Scan::NoNumber;
            const char16_t *q = p;
            if (decimalDigit(q, end) < 0)
                return Scan::NoNumber;
            afterDigit = false;
            continue;
        }
        afterDigit = false;
        if (c == u'.') {
            if (point || exponent)
                return Scan::NoNumber;
            point = true;
            ascii.push('.');
        } else if (c == u'e' || c == u'E') {
            if (exponent)
                return Scan::NoNumber;
            exponent = true;
            ascii.push('e');
            if (p < end && (*p == u'+' || *p == u'-'))
                ascii.push(char(*p++));
        } else {
            return Scan::NoNumber;
        }
    }
    if (mantissaDigits == 0 || (exponent && exponentDigits == 0))
        return Scan::NoNumber;
    return Scan::Digits;
}

// The exact value of a checked ASCII number (see scanNumber).
void decompose(const char *s, const char *end, Decimal &d)
{
    d.digits.clear();
    long long fractionDigits = 0;
    bool point = false;
    for (; s < end && *s != 'e'; ++s) {
        if (*s == '.') {
            point = true;
            continue;
        }
        if (d.digits.empty() && *s == '0') { // a leading zero
            if (point)
                ++fractionDigits;
            continue;
        }
        d.digits.push_back(*s);
        if (point)
            ++fractionDigits;
    }
    const long long exponent = exponentAt(s, end);
    size_t kept = d.digits.size();
    while (kept > 0 && d.digits[kept - 1] == '0')
        --kept;
    d.exponent = d.digits.empty() ? 0 : exponent - fractionDigits + static_cast<long long>(d.digits.size() - kept);
    d.digits.resize(kept);
}

// Whether the shortest round-trip digits of the finite, non-negative double
// `x` are exactly `digits` × 10^exponent.
bool shortestDigitsAre(double x, const std::string &digits, long long exponent)
{
    char sci[32];
    const std::to_chars_result r = std::to_chars(sci, sci + sizeof(sci), x, std::chars_format::scientific);
    const char *e = static_cast<const char *>(std::memchr(sci, 'e', std::size_t(r.ptr - sci)));
    int lead = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, lead);
    std::string own;
    for (const char *p = sci; p < e; ++p) {
        if (*p != '.')
            own.push_back(*p);
    }
    while (!own.empty() && own.back() == '0')
        own.pop_back();
    if (own != digits)
        return false;
    return lead - static_cast<long long>(own.size() - 1) == exponent;
}

// The double of a text that scanned as a number.
double scannedDouble(Scan scan, bool negative, const AsciiBuffer &ascii)
{
    double d = 0;
    switch (scan) {
    case Scan::Infinity:
        d = std::numeric_limits<double>::infinity();
        break;
    case Scan::NaN:
        d = std::numeric_limits<double>::quiet_NaN();
        break;
    case Scan::Digits:
    case Scan::NoNumber:
        d = parseAscii(ascii.begin(), ascii.end());
        break;
    }
    return negative ? -d : d;
}

} // namespace

std::optional<double> readNumber(QStringView text)
{
    AsciiBuffer ascii(std::size_t(text.size()));
    bool negative = false;
    const Scan scan = scanNumber(text, negative, ascii);
    if (scan == Scan::NoNumber)
        return std::nullopt;
    return scannedDouble(scan, negative, ascii);
}

std::optional<Decimal> readDecimal(QStringView text)
{
    AsciiBuffer ascii(std::size_t(text.size()));
    Decimal d;
    switch (scanNumber(text, d.negative, ascii)) {
    case Scan::NoNumber:
        return std::nullopt;
    case Scan::Infinity:
        d.kind = Decimal::Kind::Infinity;
        return d;
    case Scan::NaN:
        d.kind = Decimal::Kind::NaN;
        return d;
    case Scan::Digits:
        break;
    }
    decompose(ascii.begin(), ascii.end(), d);
    return d;
}

std::optional<Value> exactNumber(QStringView text)
{
    AsciiBuffer ascii(std::size_t(text.size()));
    bool negative = false;
    const Scan scan = scanNumber(text, negative, ascii);
    if (scan == Scan::NoNumber)
        return std::nullopt;
    if (scan != Scan::Digits)
        return Value(scannedDouble(scan, negative, ascii)); // the words keep their meaning
    Decimal d;
    decompose(ascii.begin(), ascii.end(), d);
    if (d.digits.empty())
        return Value(Integer(0)); // "0", "-0.0", "0e7"
    const long long n = static_cast<long long>(d.digits.size());
    if (d.exponent >= 0) {
        // Whole. Up to 18 digits the integer is built directly, which is
        // nearly every cell; beyond the double range the text stays as it is.
        if (n + d.exponent <= 18) {
            long long v = 0;
            for (const char c : d.digits)
                v = v * 10 + (c - '0');
            for (long long k = 0; k < d.exponent; ++k)
                v *= 10;
            return Value(negative ? -v : v);
        }
        if (!std::isfinite(parseAscii(ascii.begin(), ascii.end())))
            return std::nullopt;
        Integer i(d.digits);
        if (d.exponent > 0)
            i *= boost::multiprecision::pow(Integer(10), static_cast<unsigned>(d.exponent));
        return Value(negative ? Integer(-i) : i);
    }
    // A fraction: a double holds at most 17 significant digits.
    if (n > 17)
        return std::nullopt;
    const double x = parseAscii(ascii.begin(), ascii.end());
    if (!std::isfinite(x) || !shortestDigitsAre(x, d.digits, d.exponent))
        return std::nullopt;
    return Value(negative ? -x : x);
}

bool isWhole(double d)
{
    return std::isfinite(d) && std::trunc(d) == d;
}

Integer exactInteger(double d)
{
    if (!std::isfinite(d))
        return Integer();
    // Doubles below 2^63 in magnitude convert directly, which covers nearly
    // every cell; the rest are rebuilt exactly from their binary digits.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (d > -limit && d < limit)
        return Integer(static_cast<long long>(d));
    int binaryExponent = 0;
    const double fraction = std::frexp(std::fabs(d), &binaryExponent); // in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    Integer result = mantissa;
    result <<= binaryExponent - 53; // magnitudes here are at least 2^63
    return d < 0 ? Integer(-result) : result;
}

Value numberValue(double d)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (isWhole(d) && d > -limit && d < limit)
        return Value(static_cast<long long>(d));
    if (isWhole(d))
        return Value(exactInteger(d));
    return Value(d);
}

bool fitsDouble(const Integer &i)
{
    if (i.is_zero())
        return true;
    const Integer magnitude = abs(i);
    const unsigned top = boost::multiprecision::msb(magnitude);
    const unsigned bottom = boost::multiprecision::lsb(magnitude);
    return top <= unsigned(std::numeric_limits<double>::max_exponent - 1)
        && top - bottom < unsigned(std::numeric_limits<double>::digits);
}

} // namespace sheets
