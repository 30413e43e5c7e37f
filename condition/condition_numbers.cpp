// Exact arithmetic at the seams between integers, doubles and texts: every
// conversion rounds once and correctly, comparisons between an integer and a
// double never round at all, and text order follows code points even where
// UTF-16 would sort a character outside the BMP before U+E000..U+FFFF.
#include "condition_internal.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace sheets::cond {

namespace {

using U64 = std::uint64_t;

// Number of significant bits: 0 for 0, 3 for 5.
int widthOf(U64 v)
{
    int w = 0;
    while (v) {
        ++w;
        v >>= 1;
    }
    return w;
}

// The double nearest to (top + f) * 2^shift, where 0 <= f < 1 is non-zero
// exactly when `sticky`; ties go to even, results below the normal range
// round to the subnormal grid. False when the result overflows.
bool roundToDouble(U64 top, long shift, bool sticky, bool negative, double &out)
{
    // drop is the count of low bits of top that do not fit. That is the excess over 53 significant
    // bits, or more when the result lies below 2^-1074 and must land on the subnormal grid. For
    // example, a 60-bit top with shift 0 gives drop 7, so kept = top >> 7, rounded by the 7
    // dropped bits.
    const long drop = std::max<long>(widthOf(top) - 53, -1074 - shift);
    U64 kept = top;
    long exponent = shift;
    if (drop > 0) {
        if (drop >= 64) {
            kept = 0; // far below half of the smallest subnormal
        } else {
            const U64 rem = top & ((U64(1) << drop) - 1);
            const U64 half = U64(1) << (drop - 1);
            kept = top >> drop;
            // This rounds half to even. A remainder above half rounds up, and exactly half rounds
            // up only when sticky shows more below it or kept is odd.
            if (rem > half || (rem == half && (sticky || (kept & 1))))
                ++kept;
        }
        exponent += drop;
    }
    // kept may reach 2^53 after rounding, which is still exact as a double. Clamping keeps the int
    // conversion in range, since past ±2000 ldexp already gives infinity or zero.
    const double r = std::ldexp(double(kept), int(std::clamp<long>(exponent, -2000, 2000)));
    if (std::isinf(r))
        return false;
    out = negative ? -r : r;
    return true;
}

bool bigToDouble(const Integer &v, double &out)
{
    // A magnitude of more than 1024 bits is at least 2^1024, which is beyond the largest double.
    const unsigned bits = bitLength(v);
    if (bits > 1024)
        return false;
    const Integer magnitude = abs(v);
    if (bits <= 64)
        return roundToDouble(magnitude.convert_to<U64>(), 0, false, v.sign() < 0, out);
    // Only the top 64 bits are kept, plus a sticky flag for any set bit below them, so rounding
    // happens once. For example, a 100-bit value gives shift 36.
    const unsigned shift = bits - 64;
    const U64 top = Integer(magnitude >> shift).convert_to<U64>();
    const bool sticky = boost::multiprecision::lsb(magnitude) < shift;
    return roundToDouble(top, long(shift), sticky, v.sign() < 0, out);
}

int signOf(long long v)
{
    return (v > 0) - (v < 0);
}

// Integer against double, exactly.
int compareIntFloat(const Val &x, double d, const Arena &arena)
{
    // The result is the order of the integer x relative to d. NaN is unordered, and an infinity
    // lies beyond every integer.
    if (std::isnan(d))
        return 2;
    if (std::isinf(d))
        return d > 0 ? -1 : 1;
    constexpr std::int64_t exact = std::int64_t(1) << 53;
    // Every integer up to 2^53 in magnitude converts to double exactly, so the double comparison
    // here is exact.
    if (x.kind != Val::Big && x.i >= -exact && x.i <= exact) {
        const double xv = double(x.i);
        return xv < d ? -1 : xv > d ? 1 : 0;
    }
    const double f = std::floor(d);
    int c;
    // Bounds of ±9.2e18 keep the cast within the int64 range. Larger floors are compared as big
    // integers through exactInteger.
    if (x.kind != Val::Big && f > -9.2e18 && f < 9.2e18) {
        const auto fi = static_cast<std::int64_t>(f);
        c = x.i < fi ? -1 : x.i > fi ? 1 : 0;
    } else {
        c = toInteger(x, arena).compare(exactInteger(f));
        c = (c > 0) - (c < 0);
    }
    if (c != 0)
        return c;
    // When x equals floor(d), x is below d exactly when d has a fractional part.
    return d > f ? -1 : 0;
}

bool isOddInteger(double b)
{
    // True only for odd integral values: 3.0 gives fmod 1.0, while 2.5 gives 0.5 and -3.0 gives
    // 1.0 through fabs.
    return std::fmod(std::fabs(b), 2.0) == 1.0;
}

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one code point and advances p by two for a valid pair, otherwise by one. A lone surrogate
// comes back as itself.
char32_t decodeAt(QStringView v, qsizetype &p)
{
    const char16_t c = v.utf16()[p++];
    if (isHigh(c) && p < v.size() && isLow(v.utf16()[p]))
        return QChar::surrogateToUcs4(c, v.utf16()[p++]);
    return c;
}

} // namespace

unsigned bitLength(const Integer &v)
{
    // Counts the bits of the magnitude as the full limbs below the top one plus the width of the
    // top limb.
    const auto &backend = v.backend();
    const unsigned n = backend.size();
    auto top = backend.limbs()[n - 1];
    unsigned bits = (n - 1) * unsigned(sizeof(top) * 8);
    while (top) {
        ++bits;
        top >>= 1;
    }
    return bits;
}

Integer toInteger(const Val &v, const Arena &arena)
{
    if (v.kind == Val::Big)
        return arena.big(v);
    return Integer(static_cast<long long>(v.i));
}

bool toDouble(const Val &v, const Arena &arena, double &out)
{
    switch (v.kind) {
    case Val::Int:
    case Val::Bool:
        out = double(v.i); // rounds to nearest, ties to even
        return true;
    case Val::Float:
        out = v.d;
        return true;
    case Val::Big:
        return bigToDouble(arena.big(v), out);
    default:
        return false;
    }
}

bool trueDivide(const Integer &a, const Integer &b, double &out)
{
    const bool negative = (a.sign() < 0) != (b.sign() < 0);
    if (a.is_zero()) {
        out = negative ? -0.0 : 0.0;
        return true;
    }
    const long na = long(bitLength(a));
    const long nb = long(bitLength(b));
    // Both operands are exact as doubles, and IEEE division rounds once and correctly.
    if (na <= 53 && nb <= 53) {
        out = a.convert_to<double>() / b.convert_to<double>(); // both exact
        return true;
    }
    const long diff = na - nb; // the quotient lies in (2^(diff-1), 2^(diff+1))
    // A difference above 1025 means a quotient above 2^1024, which overflows. Below -1077, the
    // quotient is under half the smallest subnormal and rounds to zero.
    if (diff > 1025)
        return false;
    if (diff < -1077) {
        out = negative ? -0.0 : 0.0;
        return true;
    }
    // At least 55 quotient bits, or two bits below the smallest subnormal.
    const long shift = std::max(diff - 56, -1076L);
    Integer num = abs(a);
    Integer den = abs(b);
    // For example, a 200-bit a and a 10-bit b give diff 190 and shift 134. Shifting den by 134
    // leaves a quotient of about 56 to 57 bits, which fits in U64; a non-zero remainder becomes
    // the sticky flag.
    if (shift >= 0)
        den <<= unsigned(shift);
    else
        num <<= unsigned(-shift);
    Integer q, r;
    boost::multiprecision::divide_qr(num, den, q, r);
    return roundToDouble(q.convert_to<U64>(), shift, !r.is_zero(), negative, out);
}

int compareNumbers(const Val &a, const Val &b, const Arena &arena)
{
    // Bool keeps 0 or 1 in i, so True compares equal to 1.
    if (a.kind != Val::Float && b.kind != Val::Float) {
        if (a.kind != Val::Big && b.kind != Val::Big)
            return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
        return signOf(toInteger(a, arena).compare(toInteger(b, arena)));
    }
    if (a.kind == Val::Float && b.kind == Val::Float) {
        if (std::isnan(a.d) || std::isnan(b.d))
            return 2;
        return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
    }
    if (a.kind == Val::Float) {
        const int c = compareIntFloat(b, a.d, arena);
        // compareIntFloat orders the integer side, so the sign is flipped here; 2 for NaN stays as
        // it is.
        return c == 2 ? 2 : -c;
    }
    return compareIntFloat(a, b.d, arena);
}

void floatDivMod(double a, double b, double &floorDiv, double &mod)
{
    // The modulo takes the sign of b. For a = -7, b = 2: fmod gives -1, the signs differ, so mod
    // becomes 1 and div goes from -3 to -4.
    mod = std::fmod(a, b);
    double div = (a - mod) / b;
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) {
            mod += b;
            div -= 1.0;
        }
    } else {
        // A zero modulo carries the sign of b.
        mod = std::copysign(0.0, b);
    }
    // div should be close to a whole number, so it is snapped to the nearest integer. A zero
    // quotient instead carries the sign of a / b.
    if (div != 0.0) {
        floorDiv = std::floor(div);
        if (div - floorDiv > 0.5)
            floorDiv += 1.0;
    } else {
        floorDiv = std::copysign(0.0, a / b);
    }
}

bool floatPow(double a, double b, double &out)
{
    if (b == 0.0) {
        out = 1.0;
        return true;
    }
    if (std::isnan(a)) {
        out = a;
        return true;
    }
    if (std::isnan(b)) {
        out = a == 1.0 ? 1.0 : b;
        return true;
    }
    // With an infinite exponent, |a| == 1 gives 1. Otherwise the result is inf or zero: 2 ** inf
    // is inf, 2 ** -inf is 0, and 0.5 ** -inf is inf.
    if (std::isinf(b)) {
        const double m = std::fabs(a);
        out = m == 1.0 ? 1.0 : (b > 0) == (m > 1.0) ? std::fabs(b) : 0.0;
        return true;
    }
    if (std::isinf(a)) {
        // An odd integral exponent keeps the sign of the infinity: (-inf) ** 3 is -inf, (-inf) **
        // 2 is inf, and (-inf) ** -3 is -0.0.
        const bool odd = isOddInteger(b);
        out = b > 0 ? (odd ? a : std::fabs(a)) : (odd ? std::copysign(0.0, a) : 0.0);
        return true;
    }
    if (a == 0.0) {
        if (b < 0)
            return false; // 0.0 to a negative power
        out = isOddInteger(b) ? a : 0.0;
        return true;
    }
    bool negate = false;
    // A negative base needs an integral exponent. The power is taken on |a| and negated when the
    // exponent is odd, so (-2.0) ** 3 is -8.0, while (-2.0) ** 0.5 fails.
    if (a < 0) {
        if (b != std::floor(b))
            return false; // the result would be a complex number
        a = -a;
        negate = isOddInteger(b);
    }
    // This also keeps (-1.0) raised to huge integral powers exact without calling pow.
    if (a == 1.0) {
        out = negate ? -1.0 : 1.0;
        return true;
    }
    const double r = std::pow(a, b);
    if (std::isinf(r))
        return false;
    out = negate ? -r : r;
    return true;
}

int compareText(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t *pa = a.utf16();
    const char16_t *pb = b.utf16();
    qsizetype i = 0;
    while (i < n && pa[i] == pb[i])
        ++i;
    if (i == n)
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    // Below 0xD800, UTF-16 order matches code point order. At or above it, U+FFFD (0xFFFD) would
    // sort after U+1F600 (0xD83D 0xDE00) by units, though its code point is smaller.
    if (pa[i] < 0xD800 && pb[i] < 0xD800)
        return pa[i] < pb[i] ? -1 : 1;
    // Surrogates: compare whole code points from the one that holds unit i.
    qsizetype ia = i > 0 && isHigh(pa[i - 1]) ? i - 1 : i;
    qsizetype ib = ia;
    while (ia < a.size() && ib < b.size()) {
        const char32_t ca = decodeAt(a, ia);
        const char32_t cb = decodeAt(b, ib);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // If one text still has code points left, it is the longer one and therefore the greater.
    return ia < a.size() ? 1 : ib < b.size() ? -1 : 0;
}

bool containsText(QStringView hay, QStringView needle)
{
    const qsizetype n = hay.size();
    const qsizetype m = needle.size();
    if (m == 0)
        return true;
    if (m > n)
        return false;
    const char16_t *h = hay.utf16();
    const char16_t *s = needle.utf16();
    // A match must not cut a surrogate pair of the haystack in two.
    const auto whole = [&](qsizetype pos) {
        if (isLow(s[0]) && pos > 0 && isHigh(h[pos - 1]))
            return false;
        if (isHigh(s[m - 1]) && pos + m < n && isLow(h[pos + m]))
            return false;
        return true;
    };
    if (m <= 8) {
        for (qsizetype pos = hay.indexOf(needle); pos >= 0; pos = hay.indexOf(needle, pos + 1)) {
            if (whole(pos))
                return true;
        }
        return false;
    }
    // Knuth-Morris-Pratt: linear whatever the texts.
    std::vector<qsizetype> fail(std::size_t(m), 0);
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && s[i] != s[k])
            k = fail[std::size_t(k - 1)];
        if (s[i] == s[k])
            ++k;
        fail[std::size_t(i)] = k;
    }
    for (qsizetype i = 0, k = 0; i < n; ++i) {
        while (k > 0 && h[i] != s[k])
            k = fail[std::size_t(k - 1)];
        if (h[i] == s[k])
            ++k;
        if (k == m) {
            if (whole(i - m + 1))
                return true;
            // After a rejected match, the search continues from the longest border, so overlapping
            // matches are still found.
            k = fail[std::size_t(k - 1)];
        }
    }
    return false;
}

} // namespace sheets::cond
