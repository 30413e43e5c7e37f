#pragma once

#include <QString>
#include <QStringView>

#include <boost/multiprecision/cpp_int.hpp>

#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sheets {

/// Exact whole number of any size.
using Integer = boost::multiprecision::cpp_int;

/// One value of a loaded table: a text, an exact integer or a double.
/// Empty cells are the empty text; a value is never absent.
///
/// A table holds millions of values, so a value takes 16 bytes: the text, a
/// whole number of 64 bits or the double in place, and only an integer
/// beyond 64 bits in a block of its own.
class Value
{
public:
    enum class Kind { Text, Integer, Float };

    Value() : m_text() {}
    Value(const QString &text) : m_text(text) {}
    Value(QString &&text) : m_text(std::move(text)) {}
    Value(const char *) = delete; // say QStringLiteral / QString::fromUtf8
    Value(const Integer &i) { setInteger(i); }
    Value(int i) : m_small(i), m_store(Store::Small) {}
    Value(long long i) : m_small(i), m_store(Store::Small) {}
    Value(double d) : m_float(d), m_store(Store::Float) {}
    Value(const Value &o) { copyFrom(o); }
    Value(Value &&o) noexcept { moveFrom(std::move(o)); }
    Value &operator=(const Value &o)
    {
        if (this != &o) {
            Value copy(o);
            release();
            moveFrom(std::move(copy));
        }
        return *this;
    }
    Value &operator=(Value &&o) noexcept
    {
        if (this != &o) {
            release();
            moveFrom(std::move(o));
        }
        return *this;
    }
    ~Value() { release(); }

    Kind kind() const
    {
        return m_store == Store::Text ? Kind::Text : m_store == Store::Float ? Kind::Float : Kind::Integer;
    }
    bool isText() const { return m_store == Store::Text; }
    bool isInteger() const { return m_store == Store::Small || m_store == Store::Big; }
    bool isFloat() const { return m_store == Store::Float; }
    bool isNumber() const { return !isText(); }

    /// Accessors: the caller checks the kind first.
    const QString &text() const { return m_text; }
    Integer integer() const { return m_store == Store::Small ? Integer(m_small) : *m_big; }
    double number() const { return m_float; }
    /// The integer when it fits in 64 bits (nearly every one does), for
    /// callers with a faster path for those.
    std::optional<long long> smallInteger() const
    {
        return m_store == Store::Small ? std::optional<long long>(m_small) : std::nullopt;
    }

    /// Same kind and same value (a NaN float equals another NaN here, so that
    /// tests can compare tables); 7 and 7.0 differ.
    bool operator==(const Value &o) const;
    bool operator!=(const Value &o) const { return !(*this == o); }

private:
    // An integer that fits in 64 bits is always Small, so that equal
    // integers are stored alike.
    enum class Store : unsigned char { Text, Small, Float, Big };

    void setInteger(const Integer &i);
    void copyFrom(const Value &o);
    void moveFrom(Value &&o) noexcept
    {
        m_store = o.m_store;
        if (m_store == Store::Text) {
            new (&m_text) QString(std::move(o.m_text));
            return;
        }
        copyWord(o); // a number, or the block of a big integer, which o then no longer owns
        if (m_store == Store::Big) {
            o.m_store = Store::Small;
            o.m_small = 0;
        }
    }
    // The 8 bytes of a Small, Float or Big value, whichever it is.
    void copyWord(const Value &o) noexcept { std::memcpy(static_cast<void *>(&m_small), &o.m_small, sizeof m_small); }
    void release()
    {
        if (m_store == Store::Text)
            m_text.~QString();
        else if (m_store == Store::Big)
            delete m_big;
    }

    union {
        QString m_text;
        long long m_small;
        double m_float;
        Integer *m_big;
    };
    Store m_store = Store::Text;
};

using Row = std::vector<Value>;
using Table = std::vector<Row>;

/// The one text form of a value: a text as it is; an integer in full digits;
/// a double as its shortest round-trip digits, in exponent form ("1e-05",
/// "1.5e+16") when its decimal exponent is below -4 or at least 16, else as a
/// plain decimal that always has a fractional part ("7.0", "0.0001");
/// "nan", "inf", "-inf", "-0.0".
QString textForm(const Value &v);

/// What a table view shows for a value: its text form, except that the texts
/// "None" and "NaN" show empty. Keys made from what the user sees use it too.
QString viewText(const Value &v);
QString formatDouble(double d);
QString formatInteger(const Integer &i);

/// Room that formatDouble(d, out) needs at `out`.
constexpr std::size_t kDoubleTextRoom = 32;
/// formatDouble's text written to `out` (kDoubleTextRoom characters of room),
/// for bulk output that makes no QString per value; returns the end.
char *formatDouble(double d, char *out);
/// formatInteger's text written to `out` when it surely fits in `room`
/// characters (24 take every integer of 64 bits); returns the end, or nullptr
/// (nothing written) when it might not.
char *formatInteger(const Integer &i, char *out, std::size_t room);

/// Reads a whole text as a decimal number: optional surrounding white space,
/// optional sign, digits (any Unicode decimal digit) with at most one point and
/// an optional exponent, single underscores between digits; "inf", "infinity"
/// and "nan" in any case. Returns the correctly rounded double, or nothing
/// when the text is not such a number (empty text, hex, thousands separators).
std::optional<double> readNumber(QStringView text);

/// The exact value of a text that reads as a decimal number (the forms of
/// readNumber): ±digits × 10^exponent, the digits without leading or
/// trailing zeros (none for zero). The words "inf", "infinity" and "nan"
/// give their kind and no digits.
struct Decimal
{
    enum class Kind { Finite, Infinity, NaN };
    Kind kind = Kind::Finite;
    bool negative = false;
    std::string digits;
    long long exponent = 0; ///< saturated far beyond the double range
};

/// The exact decimal a text reads as, or nothing when it is no number.
std::optional<Decimal> readDecimal(QStringView text);

/// The one rule for whether a text becomes a number, used wherever a text of
/// a cell may turn into one: no digit of the text is ever lost.
/// - A whole value ("12", "0012", "12.0", "9007199254740993.0", "1.5e3")
///   gives that exact integer.
/// - A value with a fractional part gives a double when the double's shortest
///   round-trip digits have exactly the text's value ("3.14",
///   "0.30000000000000004", "615.0427736251428").
/// - "inf", "infinity" and "nan" give those doubles.
/// Nothing for a text that is no number, for a fraction that no double holds
/// as written ("0.3000000000000000444") and for a magnitude beyond the range
/// of a double ("1e400", "1e-400"): such a text stays a text.
std::optional<Value> exactNumber(QStringView text);

/// True when d is finite and has no fractional part.
bool isWhole(double d);

/// The exact integer of a whole double (1e300 gives all 301 digits).
Integer exactInteger(double d);

/// A number as a loaded value: the exact integer when d is whole, else d itself.
Value numberValue(double d);

/// Whether the integer converts to a double without losing a digit.
bool fitsDouble(const Integer &i);

} // namespace sheets
