// Tokens of the condition language, read as the host expression syntax reads
// them: decimal literals only, text literals with the usual backslash
// sequences (u and r prefixes and triple quotes too), and a handful of
// keywords. Every other word or sign is an error token; the parser can never
// consume one, so it always ends in a failure.
#include "condition_internal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace sheets::cond {

namespace {

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool isHex(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int hexValue(char16_t c)
{
    if (isDigit(c))
        return c - u'0';
    return (c | 0x20) - u'a' + 10;
}

// A run of digits with single underscores between digits; p stands on a digit.
bool digitRun(const char16_t *&p, const char16_t *end)
{
    // Consumes digits and single underscores, so "1_000" passes and p ends on the first character
    // after it. An underscore not followed by a digit ("1__0", "1_", "1_.5") returns false.
    for (;;) {
        while (p < end && isDigit(*p))
            ++p;
        if (p < end && *p == u'_') {
            if (p + 1 < end && isDigit(p[1])) {
                ++p;
                continue;
            }
            return false;
        }
        return true;
    }
}

// The whole run [p, end) must equal `word`, length included, so "i" and "iff" never match "if".
bool wordIs(const char16_t *p, const char16_t *end, const char *word)
{
    for (; *word; ++word, ++p) {
        if (p == end || *p != char16_t(*word))
            return false;
    }
    return p == end;
}

// A decimal literal that from_chars finds out of range: the sign of its
// decimal magnitude tells an overflow (infinity, as the host syntax reads
// 1e999) from an underflow (zero).
double outOfRange(const char *b, const char *e)
{
    // Only the sign of the total decimal exponent matters here: a literal from_chars rejects as
    // out of range has an exponent far from zero. For "12.5e400", pointShift ends at 1 and
    // exponent at 400, so 401 > 0 gives infinity. For "0.001e-400", digitsBefore reaches 2,
    // pointShift is -2, and -402 gives zero.
    long long digitsBefore = 0; // digits before the first non-zero one, relative to the point
    long long pointShift = 0;
    bool seenPoint = false, seenNonZero = false;
    const char *p = b;
    for (; p < e && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            seenPoint = true;
        } else if (!seenNonZero) {
            if (*p != '0') {
                seenNonZero = true;
                pointShift = seenPoint ? -digitsBefore : 0;
            } else if (seenPoint) {
                ++digitsBefore;
            }
        } else if (!seenPoint) {
            ++pointShift;
        }
    }
    long long exponent = 0;
    if (p < e) {
        ++p;
        const bool negative = p < e && *p == '-';
        if (p < e && (*p == '-' || *p == '+'))
            ++p;
        for (; p < e; ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 1LL << 40);
        if (negative)
            exponent = -exponent;
    }
    return pointShift + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// These are the only words Lexer::number lets follow a digit directly, as in "1if". Each one fits
// in five char16_t units with its terminator.
const char16_t keywordsAfterNumber[][5] = {u"and", u"else", u"if", u"in", u"not", u"or"};

} // namespace

Lexer::Lexer(QStringView src, Arena &arena)
    : m_p(src.utf16()), m_end(src.utf16() + src.size()), m_arena(arena)
{
}

// Blanks are skipped first. The token is then chosen by its first character: number, word or
// prefixed text, quoted text, or sign.
Token Lexer::next()
{
    Token t;
    for (;;) {
        if (m_p == m_end) {
            t.type = Tok::End;
            return t;
        }
        const char16_t c = *m_p;
        if (c == u' ' || c == u'\t' || c == u'\f') {
            ++m_p;
        } else if (c == u'\n' || c == u'\r') {
            // m_brackets counts the ( and [ still open. At depth 0 a line break becomes an error
            // token, so the parse fails.
            if (m_brackets == 0) {
                t.type = Tok::Error;
                return t;
            }
            ++m_p;
        } else {
            break;
        }
    }

    const char16_t c = *m_p;
    // ".5" starts a number, but a lone "." falls through to the sign switch and becomes an error.
    if (isDigit(c) || (c == u'.' && m_p + 1 < m_end && isDigit(m_p[1]))) {
        if (!number(t))
            t.type = Tok::Error;
        return t;
    }
    if (isAsciiLetter(c)) {
        const char16_t *start = m_p;
        while (m_p < m_end && (isAsciiLetter(*m_p) || isDigit(*m_p)))
            ++m_p;
        const char16_t *end = m_p;
        // Only a one-letter word directly before a quote can be a prefix. So u'x' and R"x" are
        // texts, while "ur'x'" or "b'x'" end as error words.
        if (m_p < m_end && (*m_p == u'\'' || *m_p == u'"') && end - start == 1) {
            // OR-ing 0x20 folds 'U' and 'R' onto lower case, so either case is accepted.
            const char16_t prefix = *start | 0x20;
            if (prefix == u'u' || prefix == u'r') {
                if (!text(t, prefix == u'r'))
                    t.type = Tok::Error;
                return t;
            }
        }
        t.type = Tok::Error;
        // Switching on length first means each word is compared with at most three keywords. Every
        // other word, such as a name, stays an error token.
        switch (end - start) {
        case 2:
            if (wordIs(start, end, "or"))
                t.type = Tok::Or;
            else if (wordIs(start, end, "in"))
                t.type = Tok::In;
            else if (wordIs(start, end, "if"))
                t.type = Tok::If;
            break;
        case 3:
            if (wordIs(start, end, "and"))
                t.type = Tok::And;
            else if (wordIs(start, end, "not"))
                t.type = Tok::Not;
            break;
        case 4:
            if (wordIs(start, end, "else"))
                t.type = Tok::Else;
            else if (wordIs(start, end, "True"))
                t.type = Tok::True;
            break;
        case 5:
            if (wordIs(start, end, "False"))
                t.type = Tok::False;
            break;
        }
        return t;
    }
    if (c == u'\'' || c == u'"') {
        if (!text(t, false))
            t.type = Tok::Error;
        return t;
    }

    // n is 0 at the end of the input, and 0 matches none of the second characters tested below.
    const char16_t n = m_p + 1 < m_end ? m_p[1] : 0;
    int length = 1;
    switch (c) {
    case u'(': t.type = Tok::LParen; ++m_brackets; break;
    case u'[': t.type = Tok::LBracket; ++m_brackets; break;
    // Clamping matters: after a stray ')' the depth would otherwise be -1, which is non-zero, and
    // a later line break would pass as a space.
    case u')': t.type = Tok::RParen; m_brackets = std::max(0, m_brackets - 1); break;
    case u']': t.type = Tok::RBracket; m_brackets = std::max(0, m_brackets - 1); break;
    case u',': t.type = Tok::Comma; break;
    case u'+': t.type = Tok::Plus; break;
    case u'-': t.type = Tok::Minus; break;
    case u'%': t.type = Tok::Percent; break;
    case u'*':
        t.type = n == u'*' ? Tok::StarStar : Tok::Star;
        length = n == u'*' ? 2 : 1;
        break;
    case u'/':
        t.type = n == u'/' ? Tok::SlashSlash : Tok::Slash;
        length = n == u'/' ? 2 : 1;
        break;
    case u'<':
        t.type = n == u'=' ? Tok::Le : Tok::Lt;
        length = n == u'=' ? 2 : 1;
        break;
    case u'>':
        t.type = n == u'=' ? Tok::Ge : Tok::Gt;
        length = n == u'=' ? 2 : 1;
        break;
    // A single '=' or '!' is no sign here, so only "==" and "!=" are accepted.
    case u'=':
        t.type = n == u'=' ? Tok::Eq : Tok::Error;
        length = 2;
        break;
    case u'!':
        t.type = n == u'=' ? Tok::Ne : Tok::Error;
        length = 2;
        break;
    default:
        // Also every character outside ASCII: full-width signs, words of
        // Chinese characters, non-breaking and ideographic spaces.
        t.type = Tok::Error;
        break;
    }
    // Error tokens leave m_p on the offending character.
    if (t.type != Tok::Error)
        m_p += length;
    return t;
}

// A number is digits, an optional fraction, then an optional exponent. A point or an exponent
// makes it a float, so "1." and ".5" are floats and "15" is an integer.
bool Lexer::number(Token &t)
{
    const char16_t *start = m_p;
    const char16_t *p = m_p;
    bool isFloat = false;
    if (isDigit(*p) && !digitRun(p, m_end))
        return false;
    if (p < m_end && *p == u'.') {
        ++p;
        isFloat = true;
        if (p < m_end && isDigit(*p) && !digitRun(p, m_end))
            return false;
        // "1._5" is refused because an underscore may not directly follow the point.
        if (p < m_end && *p == u'_')
            return false;
    }
    // The e belongs to the number only when a digit follows it, after an optional sign. Otherwise
    // p stays on the e, so "1else" reads as 1 then else, while "1e" and "1e+" fail at the letter
    // check below.
    if (p < m_end && (*p == u'e' || *p == u'E')) {
        const char16_t *q = p + 1;
        if (q < m_end && (*q == u'+' || *q == u'-'))
            ++q;
        if (q < m_end && isDigit(*q)) {
            p = q;
            if (!digitRun(p, m_end))
                return false;
            isFloat = true;
        }
    }
    m_p = p;
    // A letter right after a number: only a keyword may stand there ("1if",
    // "1else"); anything else ("0x1F", "1j", "5abc") is no literal.
    if (p < m_end && isAsciiLetter(*p)) {
        const char16_t *e = p;
        while (e < m_end && (isAsciiLetter(*e) || isDigit(*e)))
            ++e;
        bool keyword = false;
        for (const auto &k : keywordsAfterNumber) {
            const std::size_t len = std::char_traits<char16_t>::length(k);
            if (std::size_t(e - p) == len && std::equal(p, e, k))
                keyword = true;
        }
        if (!keyword)
            return false;
    }

    // The digits without underscores, as ASCII.
    const std::size_t n = std::size_t(p - start);
    // Up to 64 characters are copied into the stack buffer, and longer literals go into the
    // string. Only digits, '.', 'e'/'E' and exponent signs reach the buffer, because everything
    // before p passed the checks above.
    char small[64];
    std::string large;
    char *buf = small;
    if (n > sizeof small) {
        large.resize(n);
        buf = large.data();
    }
    std::size_t len = 0;
    for (const char16_t *q = start; q < p; ++q) {
        if (*q != u'_')
            buf[len++] = char(*q);
    }

    if (isFloat) {
        double d = 0.0;
        // The general format reads both fixed and scientific forms. An out-of-range result such as
        // "1e999" is replaced by infinity or zero instead of failing.
        const auto r = std::from_chars(buf, buf + len, d, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range)
            d = outOfRange(buf, buf + len);
        else if (r.ec != std::errc() || r.ptr != buf + len)
            return false;
        t.type = Tok::Float;
        t.value = Val::ofFloat(d);
        return true;
    }
    t.type = Tok::Int;
    return integerValue(buf, len, t.value);
}

bool Lexer::integerValue(const char *digits, std::size_t n, Val &out)
{
    // The digits are free of underscores and n is at least 1. "000" is 0, but "007" is refused.
    if (digits[0] == '0') {
        // Leading zeros are allowed only in a literal that is all zeros.
        for (std::size_t i = 0; i < n; ++i) {
            if (digits[i] != '0')
                return false;
        }
        out = Val::ofInt(0);
        return true;
    }
    // 18 digits stay below 10^18, well inside int64, so this loop cannot overflow. A 19th digit
    // could exceed 2^63 - 1.
    if (n <= 18) {
        std::int64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = v * 10 + (digits[i] - '0');
        out = Val::ofInt(v);
        return true;
    }
    // 30103 digits are about 100,000 bits; refuse longer literals before the
    // quadratic conversion.
    if (n > 30103)
        return false;
    // The charge is about quadratic in 19-digit limbs. For example, 1,000 digits give 53 limbs and
    // cost 2,809 units of the budget.
    const std::int64_t limbs = std::int64_t(n) / 19 + 1;
    if (!m_arena.spend(limbs * limbs))
        return false;
    return m_arena.keepInteger(Integer(std::string(digits, n)), out);
}

// A first pass finds the closing quote and decides whether the content can be used exactly as
// written. A second pass runs only when escapes or carriage returns must be rewritten.
bool Lexer::text(Token &t, bool raw)
{
    const char16_t quote = *m_p;
    const bool triple = m_end - m_p >= 3 && m_p[1] == quote && m_p[2] == quote;
    const char16_t *start = m_p + (triple ? 3 : 1);
    const char16_t *p = start;
    bool plain = true;
    for (;;) {
        if (p == m_end)
            return false;
        const char16_t c = *p;
        // Inside a triple-quoted text one or two quotes in a row are content; only three in a row
        // close it.
        if (c == quote && (!triple || (m_end - p >= 3 && p[1] == quote && p[2] == quote)))
            break;
        if (c == 0)
            return false;
        if (c == u'\\') {
            // The next character is taken as it is, even a quote or a line break.
            if (!raw)
                plain = false;
            if (++p == m_end || *p == 0)
                return false;
            // A carriage return, escaped or not, always forces the rewriting pass, because CR and
            // CRLF must become a single line feed.
            if (*p == u'\r') {
                plain = false;
                if (p + 1 < m_end && p[1] == u'\n')
                    ++p;
            }
            ++p;
            continue;
        }
        if (c == u'\n' || c == u'\r') {
            // A text in single quotes may not span lines unless the break is escaped.
            if (!triple)
                return false;
            if (c == u'\r')
                plain = false;
        }
        ++p;
    }
    const char16_t *stop = p;
    m_p = p + (triple ? 3 : 1);
    t.type = Tok::Str;
    if (plain) {
        if (stop - start > MaxTextLength)
            return false;
        // Plain text is a view that points into the source characters, not a copy.
        t.value = Val::ofStr(reinterpret_cast<const QChar *>(start), int(stop - start));
        return true;
    }

    QString out;
    // The decoded text is never longer than the source, because every escape yields at most as
    // many units as it spans. For example, \U0001F600 spans 10 units and yields 2.
    out.reserve(int(stop - start));
    for (p = start; p < stop; ++p) {
        char16_t c = *p;
        if (c == u'\r') {
            // Line breaks inside a text read as line feeds, whatever their form.
            if (p + 1 < stop && p[1] == u'\n')
                ++p;
            out += QChar(u'\n');
            continue;
        }
        if (c != u'\\') {
            out += QChar(c);
            continue;
        }
        // The first pass guarantees that a character before stop follows every backslash.
        c = *++p;
        // A raw text keeps the backslash, and only the form of an escaped line break is normalised
        // to a line feed.
        if (raw) {
            out += QChar(u'\\');
            if (c == u'\r') {
                if (p + 1 < stop && p[1] == u'\n')
                    ++p;
                c = u'\n';
            }
            out += QChar(c);
            continue;
        }
        switch (c) {
        case u'\r':
            if (p + 1 < stop && p[1] == u'\n')
                ++p;
            break; // a backslash before a line break joins the lines
        case u'\n': break;
        case u'\\': case u'\'': case u'"': out += QChar(c); break;
        case u'a': out += QChar(7); break;
        case u'b': out += QChar(8); break;
        case u'f': out += QChar(12); break;
        case u'n': out += QChar(10); break;
        case u'r': out += QChar(13); break;
        case u't': out += QChar(9); break;
        case u'v': out += QChar(11); break;
        case u'0': case u'1': case u'2': case u'3': case u'4': case u'5': case u'6': case u'7': {
            // Up to three octal digits are read, so "\101" gives 65. Even "\777" gives 511, which
            // is still a single unit.
            int code = c - u'0';
            for (int k = 0; k < 2 && p + 1 < stop && p[1] >= u'0' && p[1] <= u'7'; ++k)
                code = code * 8 + (*++p - u'0');
            out += QChar(char16_t(code));
            break;
        }
        case u'x': case u'u': case u'U': {
            // Exactly 2, 4 or 8 hex digits are required, so "\x4" fails. Code points above 0xFFFF
            // are stored as a surrogate pair.
            const int width = c == u'x' ? 2 : c == u'u' ? 4 : 8;
            char32_t code = 0;
            for (int k = 0; k < width; ++k) {
                if (p + 1 >= stop || !isHex(p[1]))
                    return false;
                code = code * 16 + char32_t(hexValue(*++p));
            }
            if (code > 0x10FFFF)
                return false;
            if (code > 0xFFFF) {
                out += QChar(QChar::highSurrogate(code));
                out += QChar(QChar::lowSurrogate(code));
            } else {
                out += QChar(char16_t(code));
            }
            break;
        }
        case u'N':
            return false; // named characters are not known here
        default:
            // An unknown escape such as "\d" keeps both the backslash and the character.
            out += QChar(u'\\');
            out += QChar(c);
            break;
        }
    }
    // The limit is checked on the decoded length, after escapes have shrunk the text.
    if (out.size() > MaxTextLength)
        return false;
    t.value = m_arena.keepText(std::move(out));
    return true;
}

} // namespace sheets::cond
