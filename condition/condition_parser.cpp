// Recursive descent over the token stream, one function per precedence level
// from the loosest to the tightest. Operators that group left to right are
// read with loops into one node per run ("8-6-1" is a single chain evaluated
// from the left), so a long run neither nests the tree nor the stack. Every
// place where the grammar calls back into a looser or the same level counts
// one level of depth; beyond MaxDepth the text is refused.
#include "condition_internal.h"

namespace sheets::cond {

namespace {

class Parser
{
public:
    Parser(QStringView src, Arena &arena) : m_lex(src, arena), m_arena(arena) { advance(); }

    int parseAll()
    {
        const int root = expression();
        if (root < 0 || m_tok.type != Tok::End)
            return -1;
        return root;
    }

private:
    void advance() { m_tok = m_lex.next(); }

    bool accept(Tok t)
    {
        if (m_tok.type != t)
            return false;
        advance();
        return true;
    }

    // Guards one recursion into a looser (or the same) level.
    struct Deeper
    {
        explicit Deeper(int &depth) : m_depth(depth) { ++m_depth; }
        ~Deeper() { --m_depth; }
        bool ok() const { return m_depth <= MaxDepth; }
        int &m_depth;
    };

    int add(const Node &n)
    {
        m_arena.nodes.push_back(n);
        return int(m_arena.nodes.size()) - 1;
    }

    int unary(Op op, int a)
    {
        Node n;
        n.op = op;
        n.a = a;
        return add(n);
    }

    // Moves the kids gathered on the scratch stack since `base` into one node.
    int chain(Op op, std::size_t base)
    {
        auto &stack = m_arena.kidStack;
        Node n;
        n.op = op;
        n.a = int(m_arena.kids.size());
        n.b = int(stack.size() - base);
        m_arena.kids.insert(m_arena.kids.end(), stack.begin() + std::ptrdiff_t(base), stack.end());
        stack.resize(base);
        return add(n);
    }

    int expression();
    int disjunction();
    int conjunction();
    int inversion();
    int comparison();
    int sum();
    int term();
    int factor();
    int power();
    int atom();
    int display(Tok close);

    Lexer m_lex;
    Arena &m_arena;
    Token m_tok;
    int m_depth = 0;
};

// expression ::= disjunction [ "if" disjunction "else" expression ]
int Parser::expression()
{
    const int value = disjunction();
    if (value < 0 || m_tok.type != Tok::If)
        return value;
    advance();
    const int test = disjunction();
    if (test < 0 || !accept(Tok::Else))
        return -1;
    Deeper deeper(m_depth);
    if (!deeper.ok())
        return -1;
    const int other = expression();
    if (other < 0)
        return -1;
    Node n;
    n.op = Op::IfElse;
    n.a = value;
    n.b = test;
    n.c = other;
    return add(n);
}

// disjunction ::= conjunction ( "or" conjunction )*
int Parser::disjunction()
{
    const int first = conjunction();
    if (first < 0 || m_tok.type != Tok::Or)
        return first;
    const std::size_t base = m_arena.kidStack.size();
    m_arena.kidStack.push_back({Sign::None, first});
    while (accept(Tok::Or)) {
        const int next = conjunction();
        if (next < 0)
            return -1;
        m_arena.kidStack.push_back({Sign::None, next});
    }
    return chain(Op::Or, base);
}

// conjunction ::= inversion ( "and" inversion )*
int Parser::conjunction()
{
    const int first = inversion();
    if (first < 0 || m_tok.type != Tok::And)
        return first;
    const std::size_t base = m_arena.kidStack.size();
    m_arena.kidStack.push_back({Sign::None, first});
    while (accept(Tok::And)) {
        const int next = inversion();
        if (next < 0)
            return -1;
        m_arena.kidStack.push_back({Sign::None, next});
    }
    return chain(Op::And, base);
}

// inversion ::= "not" inversion | comparison
int Parser::inversion()
{
    if (!accept(Tok::Not))
        return comparison();
    Deeper deeper(m_depth);
    if (!deeper.ok())
        return -1;
    const int a = inversion();
    return a < 0 ? -1 : unary(Op::Not, a);
}

// comparison ::= sum ( comp_op sum )*
// comp_op    ::= "<" | "<=" | ">" | ">=" | "==" | "!=" | "in" | "not" "in"
int Parser::comparison()
{
    const int first = sum();
    if (first < 0)
        return -1;
    std::size_t base = 0;
    bool isChain = false;
    for (;;) {
        Sign sign;
        switch (m_tok.type) {
        case Tok::Lt: sign = Sign::Lt; break;
        case Tok::Le: sign = Sign::Le; break;
        case Tok::Gt: sign = Sign::Gt; break;
        case Tok::Ge: sign = Sign::Ge; break;
        case Tok::Eq: sign = Sign::Eq; break;
        case Tok::Ne: sign = Sign::Ne; break;
        case Tok::In: sign = Sign::In; break;
        case Tok::Not: sign = Sign::NotIn; break;
        default:
            return isChain ? chain(Op::Compare, base) : first;
        }
        advance();
        if (sign == Sign::NotIn && !accept(Tok::In))
            return -1;
        if (!isChain) {
            isChain = true;
            base = m_arena.kidStack.size();
            m_arena.kidStack.push_back({Sign::None, first});
        }
        const int next = sum();
        if (next < 0)
            return -1;
        m_arena.kidStack.push_back({sign, next});
    }
}

// sum ::= term ( ( "+" | "-" ) term )*
int Parser::sum()
{
    const int first = term();
    if (first < 0)
        return -1;
    if (m_tok.type != Tok::Plus && m_tok.type != Tok::Minus)
        return first;
    const std::size_t base = m_arena.kidStack.size();
    m_arena.kidStack.push_back({Sign::None, first});
    while (m_tok.type == Tok::Plus || m_tok.type == Tok::Minus) {
        const Sign sign = m_tok.type == Tok::Plus ? Sign::Add : Sign::Sub;
        advance();
        const int next = term();
        if (next < 0)
            return -1;
        m_arena.kidStack.push_back({sign, next});
    }
    return chain(Op::Arith, base);
}

// term ::= factor ( ( "*" | "/" | "//" | "%" ) factor )*
int Parser::term()
{
    const int first = factor();
    if (first < 0)
        return -1;
    std::size_t base = 0;
    bool isChain = false;
    for (;;) {
        Sign sign;
        switch (m_tok.type) {
        case Tok::Star: sign = Sign::Mul; break;
        case Tok::Slash: sign = Sign::Div; break;
        case Tok::SlashSlash: sign = Sign::FloorDiv; break;
        case Tok::Percent: sign = Sign::Mod; break;
        default:
            return isChain ? chain(Op::Arith, base) : first;
        }
        advance();
        if (!isChain) {
            isChain = true;
            base = m_arena.kidStack.size();
            m_arena.kidStack.push_back({Sign::None, first});
        }
        const int next = factor();
        if (next < 0)
            return -1;
        m_arena.kidStack.push_back({sign, next});
    }
}

// factor ::= ( "-" | "+" ) factor | power
int Parser::factor()
{
    if (m_tok.type != Tok::Minus && m_tok.type != Tok::Plus)
        return power();
    const Op op = m_tok.type == Tok::Minus ? Op::Neg : Op::Pos;
    advance();
    Deeper deeper(m_depth);
    if (!deeper.ok())
        return -1;
    const int a = factor();
    return a < 0 ? -1 : unary(op, a);
}

// power ::= atom [ "**" factor ]
// (so -2**2 is -(2**2), 2**-1 is 2**(-1) and 2**3**2 is 2**(3**2))
int Parser::power()
{
    const int base = atom();
    if (base < 0 || !accept(Tok::StarStar))
        return base;
    Deeper deeper(m_depth);
    if (!deeper.ok())
        return -1;
    const int exponent = factor();
    if (exponent < 0)
        return -1;
    Node n;
    n.op = Op::Pow;
    n.a = base;
    n.b = exponent;
    return add(n);
}

// atom ::= INT | FLOAT | STRING+ | "True" | "False"
//        | "(" ")" | "(" expression ")" | "(" expression "," [ expression ( "," expression )* [ "," ] ] ")"
//        | "[" [ expression ( "," expression )* [ "," ] ] "]"
int Parser::atom()
{
    Node n;
    switch (m_tok.type) {
    case Tok::Int:
    case Tok::Float:
        n.lit = m_tok.value;
        advance();
        return add(n);
    case Tok::True:
    case Tok::False:
        n.lit = Val::ofBool(m_tok.type == Tok::True);
        advance();
        return add(n);
    case Tok::Str: {
        // Neighbouring text literals are one text.
        n.lit = m_tok.value;
        advance();
        if (m_tok.type != Tok::Str)
            return add(n);
        QString joined = n.lit.str().toString();
        while (m_tok.type == Tok::Str) {
            if (joined.size() + m_tok.value.count > MaxTextLength)
                return -1;
            joined += m_tok.value.str();
            advance();
        }
        n.lit = m_arena.keepText(std::move(joined));
        return add(n);
    }
    case Tok::LParen: {
        advance();
        Deeper deeper(m_depth);
        if (!deeper.ok())
            return -1;
        if (accept(Tok::RParen))
            return chain(Op::Tuple, m_arena.kidStack.size());
        const int first = expression();
        if (first < 0)
            return -1;
        if (accept(Tok::RParen))
            return first; // grouping only
        if (m_tok.type != Tok::Comma)
            return -1;
        const std::size_t base = m_arena.kidStack.size();
        m_arena.kidStack.push_back({Sign::None, first});
        advance();
        return display(Tok::RParen) < 0 ? -1 : chain(Op::Tuple, base);
    }
    case Tok::LBracket: {
        advance();
        Deeper deeper(m_depth);
        if (!deeper.ok())
            return -1;
        const std::size_t base = m_arena.kidStack.size();
        return display(Tok::RBracket) < 0 ? -1 : chain(Op::List, base);
    }
    default:
        return -1;
    }
}

// The rest of a display after its opening bracket (or after a first element
// and its comma): [ expression ( "," expression )* [ "," ] ] close.
// Leaves the elements on the scratch stack.
int Parser::display(Tok close)
{
    for (;;) {
        if (accept(close))
            return 0;
        const int element = expression();
        if (element < 0)
            return -1;
        m_arena.kidStack.push_back({Sign::None, element});
        if (accept(close))
            return 0;
        if (!accept(Tok::Comma))
            return -1;
    }
}

} // namespace

int parse(QStringView src, Arena &arena)
{
    Parser parser(src, arena);
    return parser.parseAll();
}

} // namespace sheets::cond
