// Walks a parsed condition. Each node is visited at most once, so the time is
// bounded by the size of the text plus the cost of the big operations, which
// are checked against the size limits before they run and charged to the
// work budget.
#include "condition_internal.h"

#include <cmath>
#include <limits>

namespace sheets::cond {

namespace {

std::int64_t limbsOf(const Integer &v)
{
    return std::int64_t(v.backend().size());
}

// A sequence whose elements the caller appends to Arena::seqs next.
Val makeSeq(Val::Kind kind, int count, std::int64_t weight)
{
    Val v;
    v.kind = kind;
    v.count = count;
    v.seq.weight = int(weight);
    return v;
}

class Evaluator
{
public:
    explicit Evaluator(Arena &arena) : m_arena(arena) {}

    bool eval(int index, Val &out);

private:
    bool truth(const Val &v) const;
    bool equal(const Val &a, const Val &b) const;
    bool compare(Sign sign, const Val &a, const Val &b, bool &result);
    bool arith(Sign sign, const Val &a, const Val &b, Val &out);
    bool intArith(Sign sign, const Val &a, const Val &b, Val &out);
    bool bigArith(Sign sign, const Val &a, const Val &b, Val &out);
    bool floatArith(Sign sign, double a, double b, Val &out);
    bool textArith(Sign sign, const Val &a, const Val &b, Val &out);
    bool seqArith(Sign sign, const Val &a, const Val &b, Val &out);
    bool power(const Val &a, const Val &b, Val &out);
    bool intPower(const Val &a, const Val &b, Val &out);
    bool negate(const Val &a, Val &out);

    Arena &m_arena;
};

bool Evaluator::truth(const Val &v) const
{
    switch (v.kind) {
    case Val::Int:
    case Val::Bool:
        return v.i != 0;
    case Val::Big:
        return true; // never zero: zero fits 64 bits
    case Val::Float:
        return v.d != 0.0;
    default:
        return v.count != 0;
    }
}

bool Evaluator::equal(const Val &a, const Val &b) const
{
    if (a.isNumber() && b.isNumber())
        return compareNumbers(a, b, m_arena) == 0;
    if (a.kind == Val::Str && b.kind == Val::Str)
        return a.str() == b.str();
    if (a.isSeq() && a.kind == b.kind && a.count == b.count) {
        for (int k = 0; k < a.count; ++k) {
            if (!equal(m_arena.item(a, k), m_arena.item(b, k)))
                return false;
        }
        return true;
    }
    return false;
}

bool Evaluator::compare(Sign sign, const Val &a, const Val &b, bool &result)
{
    switch (sign) {
    case Sign::Eq:
        result = equal(a, b);
        return true;
    case Sign::Ne:
        result = !equal(a, b);
        return true;
    case Sign::In:
    case Sign::NotIn: {
        bool found = false;
        if (b.kind == Val::Str) {
            if (a.kind != Val::Str)
                return false;
            if (!m_arena.spend(std::int64_t(a.count) + b.count))
                return false;
            found = containsText(b.str(), a.str());
        } else if (b.isSeq()) {
            for (int k = 0; k < b.count && !found; ++k)
                found = equal(a, m_arena.item(b, k));
        } else {
            return false;
        }
        result = found == (sign == Sign::In);
        return true;
    }
    default:
        break;
    }
    int c;
    if (a.isNumber() && b.isNumber())
        c = compareNumbers(a, b, m_arena);
    else if (a.kind == Val::Str && b.kind == Val::Str)
        c = compareText(a.str(), b.str());
    else
        return false;
    switch (sign) {
    case Sign::Lt: result = c == -1; break;
    case Sign::Le: result = c == -1 || c == 0; break;
    case Sign::Gt: result = c == 1; break;
    default: result = c == 1 || c == 0; break; // Ge
    }
    return true;
}

bool Evaluator::arith(Sign sign, const Val &a, const Val &b, Val &out)
{
    if (a.kind == Val::Str || b.kind == Val::Str)
        return textArith(sign, a, b, out);
    if (a.isSeq() || b.isSeq())
        return seqArith(sign, a, b, out);
    if (!a.isNumber() || !b.isNumber())
        return false;
    if (a.isIntLike() && b.isIntLike())
        return intArith(sign, a, b, out);
    double x, y;
    if (!toDouble(a, m_arena, x) || !toDouble(b, m_arena, y))
        return false;
    return floatArith(sign, x, y, out);
}

bool Evaluator::intArith(Sign sign, const Val &a, const Val &b, Val &out)
{
    if (a.kind == Val::Big || b.kind == Val::Big)
        return bigArith(sign, a, b, out);
    const std::int64_t x = a.i;
    const std::int64_t y = b.i;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    switch (sign) {
    case Sign::Add:
        if ((y > 0 && x > max - y) || (y < 0 && x < min - y))
            return bigArith(sign, a, b, out);
        out = Val::ofInt(x + y);
        return true;
    case Sign::Sub:
        if ((y < 0 && x > max + y) || (y > 0 && x < min + y))
            return bigArith(sign, a, b, out);
        out = Val::ofInt(x - y);
        return true;
    case Sign::Mul: {
        constexpr std::int64_t safe = 3037000499; // floor(sqrt(2^63 - 1))
        if (x > safe || x < -safe || y > safe || y < -safe)
            return bigArith(sign, a, b, out);
        out = Val::ofInt(x * y);
        return true;
    }
    case Sign::Div: {
        if (y == 0)
            return false;
        constexpr std::int64_t exact = std::int64_t(1) << 53;
        if (x < -exact || x > exact || y < -exact || y > exact)
            return bigArith(sign, a, b, out);
        out = Val::ofFloat(double(x) / double(y));
        return true;
    }
    case Sign::FloorDiv:
    case Sign::Mod: {
        if (y == 0)
            return false;
        if (x == min && y == -1)
            return bigArith(sign, a, b, out);
        std::int64_t q = x / y;
        std::int64_t r = x % y;
        if (r != 0 && ((r < 0) != (y < 0))) {
            q -= 1;
            r += y;
        }
        out = Val::ofInt(sign == Sign::FloorDiv ? q : r);
        return true;
    }
    default:
        return false;
    }
}

bool Evaluator::bigArith(Sign sign, const Val &a, const Val &b, Val &out)
{
    const Integer x = toInteger(a, m_arena);
    const Integer y = toInteger(b, m_arena);
    const std::int64_t lx = limbsOf(x), ly = limbsOf(y);
    switch (sign) {
    case Sign::Add:
        return m_arena.spend(lx + ly) && m_arena.keepInteger(x + y, out);
    case Sign::Sub:
        return m_arena.spend(lx + ly) && m_arena.keepInteger(x - y, out);
    case Sign::Mul:
        if (!x.is_zero() && !y.is_zero() && long(bitLength(x)) + long(bitLength(y)) - 1 > MaxIntBits)
            return false;
        return m_arena.spend(lx * ly) && m_arena.keepInteger(x * y, out);
    case Sign::Div: {
        if (y.is_zero() || !m_arena.spend((lx + ly) * (ly + 1)))
            return false;
        double d;
        if (!trueDivide(x, y, d))
            return false;
        out = Val::ofFloat(d);
        return true;
    }
    case Sign::FloorDiv:
    case Sign::Mod: {
        if (y.is_zero() || !m_arena.spend(lx * ly))
            return false;
        Integer q, r;
        boost::multiprecision::divide_qr(x, y, q, r); // truncates
        if (!r.is_zero() && ((r.sign() < 0) != (y.sign() < 0))) {
            q -= 1;
            r += y;
        }
        return m_arena.keepInteger(sign == Sign::FloorDiv ? std::move(q) : std::move(r), out);
    }
    default:
        return false;
    }
}

bool Evaluator::floatArith(Sign sign, double x, double y, Val &out)
{
    double r;
    switch (sign) {
    case Sign::Add: r = x + y; break;
    case Sign::Sub: r = x - y; break;
    case Sign::Mul: r = x * y; break;
    case Sign::Div:
        if (y == 0.0)
            return false;
        r = x / y;
        break;
    case Sign::FloorDiv:
    case Sign::Mod: {
        if (y == 0.0)
            return false;
        double q, m;
        floatDivMod(x, y, q, m);
        r = sign == Sign::FloorDiv ? q : m;
        break;
    }
    default:
        return false;
    }
    // A result too large for a double is a failure, not an infinity.
    if (std::isinf(r) && std::isfinite(x) && std::isfinite(y))
        return false;
    out = Val::ofFloat(r);
    return true;
}

bool Evaluator::textArith(Sign sign, const Val &a, const Val &b, Val &out)
{
    if (sign == Sign::Add) {
        if (a.kind != Val::Str || b.kind != Val::Str)
            return false;
        if (a.count == 0 || b.count == 0) {
            out = a.count == 0 ? b : a;
            return true;
        }
        const std::int64_t length = std::int64_t(a.count) + b.count;
        if (length > MaxTextLength || !m_arena.spend(length))
            return false;
        QString joined;
        joined.reserve(int(length));
        joined.append(a.str());
        joined.append(b.str());
        out = m_arena.keepText(std::move(joined));
        return true;
    }
    if (sign != Sign::Mul)
        return false;
    const Val &text = a.kind == Val::Str ? a : b;
    const Val &times = a.kind == Val::Str ? b : a;
    // Big counts do not fit the host's index size and fail there too.
    if (times.kind != Val::Int && times.kind != Val::Bool)
        return false;
    if (times.i <= 0 || text.count == 0) {
        out = Val::ofStr(nullptr, 0);
        return true;
    }
    if (times.i > MaxTextLength / text.count)
        return false;
    const std::int64_t length = times.i * text.count;
    if (!m_arena.spend(length))
        return false;
    if (times.i == 1) {
        out = text;
        return true;
    }
    out = m_arena.keepText(text.str().toString().repeated(int(times.i)));
    return true;
}

bool Evaluator::seqArith(Sign sign, const Val &a, const Val &b, Val &out)
{
    auto &seqs = m_arena.seqs;
    if (sign == Sign::Add) {
        if (a.kind != b.kind) // a tuple and a list do not join
            return false;
        const std::int64_t weight = std::int64_t(a.seq.weight) + b.seq.weight;
        if (weight > MaxSeqWeight || !m_arena.spend(weight))
            return false;
        const Val x = a, y = b; // `out` may be `a`
        out = makeSeq(x.kind, x.count + y.count, weight);
        out.seq.first = int(seqs.size());
        seqs.reserve(seqs.size() + std::size_t(x.count + y.count));
        for (int k = 0; k < x.count; ++k)
            seqs.push_back(seqs[std::size_t(x.seq.first + k)]);
        for (int k = 0; k < y.count; ++k)
            seqs.push_back(seqs[std::size_t(y.seq.first + k)]);
        return true;
    }
    if (sign != Sign::Mul)
        return false;
    const Val seq = a.isSeq() ? a : b;
    const Val times = a.isSeq() ? b : a;
    if (times.kind != Val::Int && times.kind != Val::Bool)
        return false;
    if (times.i <= 0 || seq.count == 0) {
        out = makeSeq(seq.kind, 0, 0);
        out.seq.first = int(seqs.size());
        return true;
    }
    if (seq.seq.weight > 0 && times.i > MaxSeqWeight / seq.seq.weight)
        return false;
    const std::int64_t weight = times.i * seq.seq.weight;
    if (!m_arena.spend(weight))
        return false;
    out = makeSeq(seq.kind, int(times.i * seq.count), weight);
    out.seq.first = int(seqs.size());
    seqs.reserve(seqs.size() + std::size_t(out.count));
    for (std::int64_t n = 0; n < times.i; ++n) {
        for (int k = 0; k < seq.count; ++k)
            seqs.push_back(seqs[std::size_t(seq.seq.first + k)]);
    }
    return true;
}

bool Evaluator::intPower(const Val &a, const Val &b, Val &out)
{
    // b >= 0 here.
    if (b.kind != Val::Big && b.i == 0) {
        out = Val::ofInt(1);
        return true;
    }
    if (a.kind != Val::Big && a.i >= -1 && a.i <= 1) {
        const bool odd = b.kind == Val::Big ? bit_test(m_arena.big(b), 0) : (b.i & 1) != 0;
        out = Val::ofInt(a.i == -1 && !odd ? 1 : a.i);
        return true;
    }
    // |a| >= 2: the result has more than (bits(a) - 1) * b bits.
    if (b.kind == Val::Big || b.i > MaxIntBits)
        return false;
    const std::int64_t e = b.i;
    const Integer base = toInteger(a, m_arena);
    const std::int64_t bits = bitLength(base);
    if ((bits - 1) * e > MaxIntBits)
        return false;
    if (a.kind != Val::Big && bits * e <= 62) {
        std::int64_t r = 1;
        for (std::int64_t k = 0; k < e; ++k)
            r *= a.i;
        out = Val::ofInt(r);
        return true;
    }
    const std::int64_t limbs = bits * e / 64 + 1;
    if (!m_arena.spend(limbs * limbs))
        return false;
    return m_arena.keepInteger(boost::multiprecision::pow(base, unsigned(e)), out);
}

bool Evaluator::power(const Val &a, const Val &b, Val &out)
{
    if (!a.isNumber() || !b.isNumber())
        return false;
    if (a.isIntLike() && b.isIntLike()) {
        const bool negativeExponent = b.kind == Val::Big ? m_arena.big(b).sign() < 0 : b.i < 0;
        if (!negativeExponent)
            return intPower(a, b, out);
    }
    double x, y, r;
    if (!toDouble(a, m_arena, x) || !toDouble(b, m_arena, y) || !floatPow(x, y, r))
        return false;
    out = Val::ofFloat(r);
    return true;
}

bool Evaluator::negate(const Val &a, Val &out)
{
    switch (a.kind) {
    case Val::Int:
    case Val::Bool:
        if (a.i == std::numeric_limits<std::int64_t>::min())
            return m_arena.keepInteger(-toInteger(a, m_arena), out);
        out = Val::ofInt(-a.i);
        return true;
    case Val::Big:
        return m_arena.keepInteger(-m_arena.big(a), out);
    case Val::Float:
        out = Val::ofFloat(-a.d);
        return true;
    default:
        return false;
    }
}

bool Evaluator::eval(int index, Val &out)
{
    const Node &node = m_arena.nodes[std::size_t(index)]; // the tree is fixed while it is evaluated
    const auto kid = [&](int k) { return m_arena.kids[std::size_t(node.a + k)]; };
    switch (node.op) {
    case Op::Literal:
        out = node.lit;
        return true;
    case Op::IfElse: {
        Val test;
        if (!eval(node.b, test))
            return false;
        return eval(truth(test) ? node.a : node.c, out);
    }
    case Op::Or:
    case Op::And: {
        const bool stopWhen = node.op == Op::Or;
        for (int k = 0; k < node.b; ++k) {
            if (!eval(kid(k).node, out))
                return false;
            if (truth(out) == stopWhen)
                return true;
        }
        return true;
    }
    case Op::Not: {
        Val v;
        if (!eval(node.a, v))
            return false;
        out = Val::ofBool(!truth(v));
        return true;
    }
    case Op::Compare: {
        // Each operand is evaluated once and only while the chain still holds.
        Val left, right;
        if (!eval(kid(0).node, left))
            return false;
        for (int k = 1; k < node.b; ++k) {
            const Kid next = kid(k);
            if (!eval(next.node, right))
                return false;
            bool holds = false;
            if (!compare(next.sign, left, right, holds))
                return false;
            if (!holds) {
                out = Val::ofBool(false);
                return true;
            }
            left = right;
        }
        out = Val::ofBool(true);
        return true;
    }
    case Op::Arith: {
        if (!eval(kid(0).node, out))
            return false;
        for (int k = 1; k < node.b; ++k) {
            const Kid next = kid(k);
            Val right;
            if (!eval(next.node, right) || !arith(next.sign, out, right, out))
                return false;
        }
        return true;
    }
    case Op::Neg:
    case Op::Pos: {
        Val v;
        if (!eval(node.a, v))
            return false;
        if (node.op == Op::Neg)
            return negate(v, out);
        if (!v.isNumber())
            return false;
        out = v;
        if (out.kind == Val::Bool)
            out.kind = Val::Int;
        return true;
    }
    case Op::Pow: {
        Val base, exponent;
        return eval(node.a, base) && eval(node.b, exponent) && power(base, exponent, out);
    }
    case Op::Tuple:
    case Op::List: {
        auto &stack = m_arena.valStack;
        const std::size_t base = stack.size();
        std::int64_t weight = 0;
        for (int k = 0; k < node.b; ++k) {
            Val v;
            if (!eval(kid(k).node, v))
                return false;
            weight += m_arena.weightIn(v);
            if (weight > MaxSeqWeight)
                return false;
            stack.push_back(v);
        }
        out = makeSeq(node.op == Op::Tuple ? Val::Tuple : Val::List, node.b, weight);
        out.seq.first = int(m_arena.seqs.size());
        m_arena.seqs.insert(m_arena.seqs.end(), stack.begin() + std::ptrdiff_t(base), stack.end());
        stack.resize(base);
        return true;
    }
    }
    return false;
}

} // namespace

bool evaluate(Arena &arena, int root, Val &out)
{
    Evaluator evaluator(arena);
    return evaluator.eval(root, out);
}

} // namespace sheets::cond
