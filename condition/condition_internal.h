#pragma once

// Pieces of the condition language shared by its lexer, parser and
// evaluator. Not for use outside sheets/condition*.cpp.

#include "value.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace sheets::cond {

// Safety limits: every evaluation is bounded in stack, memory and time.
constexpr int MaxDepth = 200;                    // nested brackets, signs, powers, not, if-else
constexpr int MaxIntBits = 100000;               // magnitude of any integer
constexpr int MaxTextLength = 10'000'000;        // characters (UTF-16 units) of any text
constexpr int MaxSeqWeight = 1'000'000;          // elements (and their bulk) inside a tuple or list
constexpr std::int64_t WorkBudget = 40'000'000;  // ~limb products and characters made

struct Arena;

// A value during evaluation: small and trivially copyable. Integers outside
// the 64-bit range, texts and sequences live in the arena (texts may also be
// views of the expression itself).
struct Val
{
    enum Kind : std::uint8_t { Int, Big, Float, Str, Bool, Tuple, List };

    Kind kind = Int;
    int count = 0; // Str: length; Tuple, List: element count; Big: index
    union {
        std::int64_t i = 0;  // Int, Bool (0 or 1)
        double d;            // Float
        const QChar *s;      // Str
        struct {
            int first;       // first element in Arena::seqs
            int weight;      // what reading the whole value costs: see Arena::weightIn
        } seq;               // Tuple, List
    };

    static Val ofInt(std::int64_t v) { Val r; r.kind = Int; r.i = v; return r; }
    static Val ofBool(bool v) { Val r; r.kind = Bool; r.i = v ? 1 : 0; return r; }
    static Val ofFloat(double v) { Val r; r.kind = Float; r.d = v; return r; }
    static Val ofStr(const QChar *p, int n) { Val r; r.kind = Str; r.s = p; r.count = n; return r; }

    bool isIntLike() const { return kind == Int || kind == Bool || kind == Big; }
    bool isNumber() const { return kind <= Float || kind == Bool; }
    bool isSeq() const { return kind == Tuple || kind == List; }
    QStringView str() const { return QStringView(s, count); }
};

enum class Op : std::uint8_t {
    Literal,
    IfElse,   // a: value if true, b: test, c: value if false
    Or,       // kids
    And,      // kids
    Not,      // a
    Compare,  // kids, each after the first with its comparison sign
    Arith,    // kids, each after the first with its arithmetic sign
    Neg,      // a
    Pos,      // a
    Pow,      // a ** b
    Tuple,    // kids
    List,     // kids
};

enum class Sign : std::uint8_t {
    None,
    Add, Sub, Mul, Div, FloorDiv, Mod,
    Lt, Le, Gt, Ge, Eq, Ne, In, NotIn,
};

struct Kid
{
    Sign sign;
    int node;
};

struct Node
{
    Op op = Op::Literal;
    int a = -1, b = -1, c = -1; // children; for kid lists a = first kid, b = count
    Val lit;
};

// Everything one evaluation allocates, kept between calls (cleared each
// time) so that a typical condition allocates nothing.
struct Arena
{
    std::vector<Node> nodes;
    std::vector<Kid> kids;
    std::vector<Kid> kidStack;   // parser scratch, used as a stack
    std::vector<Integer> bigs;
    std::vector<QString> texts;  // storage for texts made during lexing or evaluation
    std::vector<int> largeTexts; // indexes into texts of those worth sharing rather than copying
    std::vector<Val> seqs;       // tuple and list elements
    std::vector<Val> valStack;   // evaluator scratch, used as a stack
    std::int64_t work = 0;

    void clear();

    // Spends `units` of the work budget; false once it is used up.
    bool spend(std::int64_t units)
    {
        work += units;
        return work <= WorkBudget;
    }

    Val keepText(QString &&s);
    // The stored text that `v` views whole, if it is a large one.
    const QString *largeText(const Val &v) const;
    // An integer result: Int when it fits 64 bits, else Big; false beyond MaxIntBits.
    bool keepInteger(Integer &&v, Val &out);
    const Integer &big(const Val &v) const { return bigs[std::size_t(v.count)]; }
    const Val &item(const Val &seq, int k) const { return seqs[std::size_t(seq.seq.first + k)]; }

    // What a value adds to the weight of a sequence that holds it: itself,
    // and its characters, limbs or own weight. Comparing or handing over a
    // sequence costs about its weight, so bounding the weight bounds them.
    std::int64_t weightIn(const Val &v) const;
};

// The arena of the calling thread.
Arena &threadArena();

// ---- lexer (condition_lexer.cpp) ----

enum class Tok : std::uint8_t {
    End, Error,
    Int, Float, Str, True, False,
    And, Or, Not, In, If, Else,
    LParen, RParen, LBracket, RBracket, Comma,
    Plus, Minus, Star, StarStar, Slash, SlashSlash, Percent,
    Lt, Le, Gt, Ge, Eq, Ne,
};

struct Token
{
    Tok type = Tok::End;
    Val value; // Int, Float, Str
};

// Splits an expression into tokens on demand. Line breaks are spaces inside
// brackets and errors elsewhere, so the lexer follows the bracket depth.
class Lexer
{
public:
    Lexer(QStringView src, Arena &arena);
    Token next();

private:
    bool number(Token &t);
    bool text(Token &t, bool raw);
    bool integerValue(const char *digits, std::size_t n, Val &out);

    const char16_t *m_p;
    const char16_t *m_end;
    int m_brackets = 0;
    Arena &m_arena;
};

// Parses `src` into arena.nodes; returns the root node or -1 on a failure.
int parse(QStringView src, Arena &arena);

// Evaluates a parsed tree; false on a failure.
bool evaluate(Arena &arena, int root, Val &out);

// ---- exact number helpers (condition_numbers.cpp) ----

Integer toInteger(const Val &v, const Arena &arena); // v.isIntLike()
// Correctly rounded conversion; false when the integer is too large for a double.
bool toDouble(const Val &v, const Arena &arena, double &out); // v.isNumber()
// Correctly rounded a / b of two integers (b != 0); false on overflow.
bool trueDivide(const Integer &a, const Integer &b, double &out);
// -1, 0, 1, or 2 for unordered (a NaN).
int compareNumbers(const Val &a, const Val &b, const Arena &arena);
// Python's float floor division and modulo (b != 0).
void floatDivMod(double a, double b, double &floorDiv, double &mod);
// Python's float power; false for a complex result, 0.0 to a negative power, or overflow.
bool floatPow(double a, double b, double &out);
unsigned bitLength(const Integer &v);

// Code point order of two texts: negative, zero or positive.
int compareText(QStringView a, QStringView b);
// Whether `needle` occurs in `hay` as a run of whole code points.
bool containsText(QStringView hay, QStringView needle);

} // namespace sheets::cond
