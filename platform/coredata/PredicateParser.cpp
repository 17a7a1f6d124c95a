/*
 * Turns a predicate format text and its arguments into a Predicate tree, in two passes over one
 * Parser object. The lexer first cuts the whole text into tokens_, fetching an argument for each %
 * specifier outside quotes as it meets it, so arguments bind in the order of the text. A recursive
 * descent then walks those tokens through pos_, from OR down through AND and NOT to parentheses
 * and single comparisons. Failure travels upward as false, null or an empty optional, while fail()
 * keeps the code and message until run() hands them to the caller.
 */
#include "platform/coredata/PredicateParser.h"
#include "platform/foundation/Text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace pf::predicate_parser {

namespace {

enum class Tok {
  End,
  Ident,   // a key path or a keyword; `escaped` when written with "#"
  String,  // quoted text
  Number,
  Arg,     // %@ %d %f …: its argument
  KeyArg,  // %K: its argument is a key path
  Symbol,  // == != < <= > >= && || ! -
  LParen,
  RParen,
  LBrace,
  RBrace,
  LBracket,
  RBracket,
  Comma,
};

// type decides which fields count. text holds the key path, the decoded string or the normalised
// symbol; value is filled for String, Number and Arg only and keeps its default otherwise.
struct Token {
  Tok type = Tok::End;
  std::string text;
  bool escaped = false;
  Value value;
};

// Deep nesting ("((((…" or "NOT NOT NOT …") is refused before it can exhaust
// the stack.
constexpr int kMaxDepth = 200;

// Compares without regard to ASCII case; b must end in a zero byte. The closing length test
// rejects a longer a: "ORDER" against "OR" matches two letters, then fails because 2 is not 5.
bool iequals(const std::string& a, const char* b) {
  std::size_t n = 0;
  for (; b[n]; ++n) {
    if (n >= a.size()) return false;
    char x = a[n];
    char y = b[n];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return n == a.size();
}

// Bytes from 0x80 up count as letters, so a UTF-8 name passes through without being decoded. The
// parameter has to be unsigned: as a signed char such a byte would be negative and fail the last
// test.
bool isIdentStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

bool isIdentChar(unsigned char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  // Keeps references, so both arguments must outlive the parser. One object serves one run,
  // because tokens_, argIndex_ and failed_ are not reset.
  Parser(const std::string& format, const std::vector<Value>& args) : format_(format), args_(args) {}

  PredicatePtr run(ErrorPtr* error) {
    PredicatePtr result;
    // The whole text is lexed before any grammar is checked, so a bad character near the end is
    // reported ahead of a grammar mistake near the start.
    if (lex()) {
      result = parseOr(0);
      // parseOr stops at the first token it cannot use. Without this test "a == 1 b" would be
      // accepted as "a == 1" and the rest silently ignored.
      if (result && peek().type != Tok::End) {
        result = nullptr;
        fail(kPredicateParseError, "unexpected " + describe(peek()));
      }
    }
    // The caller may pass a null error pointer, and on success *error is left untouched.
    if (!result && error) {
      *error = Error::withMessage(kPredicateErrorDomain, errorCode_,
                                  "Unable to parse the format string \"" + format_ + "\": " +
                                      errorMessage_);
    }
    return result;
  }

 private:
  // ---- errors ----------------------------------------------------------------------

  void fail(std::int64_t code, std::string message) {
    // The first failure wins, so a later call cannot replace the original cause with a vaguer one.
    if (failed_) return;
    failed_ = true;
    errorCode_ = code;
    errorMessage_ = std::move(message);
  }

  // An argument is named only as "argument", without its value. End needs words of its own because
  // its text is empty.
  static std::string describe(const Token& t) {
    switch (t.type) {
      case Tok::End: return "end of text";
      case Tok::String: return "text \"" + t.text + "\"";
      case Tok::Arg: return "argument";
      case Tok::KeyArg: return "%K";
      default: return "\"" + t.text + "\"";
    }
  }

  // ---- lexing ------------------------------------------------------------------------

  bool lex() {
    const std::string& s = format_;
    std::size_t i = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      Token t;
      if (c == '"' || c == '\'') {
        if (!lexString(i, t)) return false;
      } else if (c == '%') {
        if (!lexSpecifier(i, t)) return false;
      } else if (isDigit(c)) {
        // A sign is not part of the number: "-5" becomes the symbol "-" and the number 5, which
        // parseOperand joins.
        lexNumber(i, t);
      } else if (c == '#' || isIdentStart(static_cast<unsigned char>(c))) {
        if (c == '#') {
          // The "#" itself is dropped and only this flag remains. "#IN" thus gives the text "IN",
          // which isKeyword and isReserved refuse to match, so it can serve as a key.
          t.escaped = true;
          ++i;
          if (i >= s.size() || !isIdentStart(static_cast<unsigned char>(s[i]))) {
            fail(kPredicateParseError, "\"#\" must be followed by a key");
            return false;
          }
        }
        lexIdent(i, t);
      } else {
        if (!lexSymbol(i, t)) return false;
      }
      tokens_.push_back(std::move(t));
    }
    // The closing End token means tokens_ is never empty after a successful lex; peek and take
    // both rely on that.
    tokens_.push_back(Token{});
    return true;
  }

  // Enters with i on the opening quote and leaves it just past the matching one; the other kind of
  // quote is ordinary text inside. Specifiers are not expanded here: "%@" in quotes stays two
  // characters and uses up no argument.
  bool lexString(std::size_t& i, Token& t) {
    const std::string& s = format_;
    char quote = s[i++];
    std::string out;
    while (true) {
      if (i >= s.size()) {
        fail(kPredicateParseError, "unbalanced quote");
        return false;
      }
      char c = s[i];
      if (c == quote) {
        ++i;
        break;
      }
      if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
        out += '%';
        i += 2;
        continue;
      }
      // A backslash that is the last byte of the text skips this branch and is copied; the next
      // turn of the loop then reports the unbalanced quote.
      if (c == '\\' && i + 1 < s.size()) {
        char e = s[i + 1];
        i += 2;
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '0': out += '\0'; break;
          case 'u': {
            std::uint32_t cp = 0;
            // i is already past the "u". The length is tested first so that the end pointer stays
            // within the text, and the conversion must use all four characters: "00e9" gives 233,
            // while "00g9" stops at the "g" and is refused.
            if (i + 4 > s.size() ||
                std::from_chars(s.data() + i, s.data() + i + 4, cp, 16).ptr != s.data() + i + 4) {
              fail(kPredicateParseError, "bad \\u escape");
              return false;
            }
            i += 4;
            text::appendUtf8(out, cp);
            break;
          }
          default: out += e;  // \" \' \\ and any other character stand for themselves
        }
        continue;
      }
      out += c;
      ++i;
    }
    t.type = Tok::String;
    // The copy must come before the move below, which may leave out empty.
    t.text = out;
    t.value = Value(std::move(out));
    return true;
  }

  // Hands out arguments strictly in order. The pointer leads into the caller's vector, so nothing
  // is copied here.
  const Value* nextArgument(const char* spec) {
    if (argIndex_ >= args_.size()) {
      fail(kPredicateArgumentError,
           std::string("too few arguments: no argument left for ") + spec);
      return nullptr;
    }
    return &args_[argIndex_++];
  }

  bool lexSpecifier(std::size_t& i, Token& t) {
    const std::string& s = format_;
    std::size_t start = i++;
    // Length modifiers are read and dropped: every integer argument is a Value.
    while (i < s.size() && (s[i] == 'l' || s[i] == 'h' || s[i] == 'q' || s[i] == 'z' ||
                            s[i] == 'L')) {
      ++i;
    }
    if (i >= s.size()) {
      fail(kPredicateParseError, "incomplete format specifier at the end");
      return false;
    }
    char conv = s[i++];
    std::string spec = s.substr(start, i - start);
    // True when the specifier is just "%" and one letter. A length modifier makes it false, so
    // "%ld" is still accepted further down, but "%l@" and "%lK" end as unsupported.
    bool plain = i - start == 2;
    if (plain && conv == '@') {
      const Value* v = nextArgument("%@");
      if (!v) return false;
      t.type = Tok::Arg;
      t.text = spec;
      t.value = *v;
      return true;
    }
    if (plain && conv == 'K') {
      const Value* v = nextArgument("%K");
      if (!v) return false;
      // Checked here because the argument becomes the token's text and is later used directly as a
      // key path.
      if (!v->isString() || v->string().empty()) {
        fail(kPredicateArgumentError,
             std::string("%K needs a key (a text), not ") + Value::kindName(v->kind()));
        return false;
      }
      t.type = Tok::KeyArg;
      t.text = v->string();
      return true;
    }
    if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'f') {
      const Value* v = nextArgument(spec.c_str());
      if (!v) return false;
      if (!v->isNumber()) {
        fail(kPredicateArgumentError,
             spec + " needs a number, not " + Value::kindName(v->kind()));
        return false;
      }
      t.type = Tok::Arg;
      t.text = spec;
      // The conversion letter, not the argument's own kind, decides how the number is read: %f
      // asks for a double even when the argument is an integer.
      if (conv == 'f') {
        t.value = Value(v->doubleValue());
      } else if (conv == 'u') {
        t.value = Value(v->unsignedLongLongValue());
      } else {
        t.value = Value(v->integerValue());
      }
      return true;
    }
    if (plain && conv == '%') {
      fail(kPredicateParseError, "\"%%\" stands for a percent sign inside quotes only");
      return false;
    }
    fail(kPredicateParseError, "unsupported format specifier \"" + spec + "\"");
    return false;
  }

  // Reads digits, then an optional fraction and exponent. A dot is taken only when a digit
  // follows, so in "1." the dot is left behind and lexSymbol refuses it.
  void lexNumber(std::size_t& i, Token& t) {
    const std::string& s = format_;
    std::size_t start = i;
    bool integral = true;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i + 1 < s.size() && s[i] == '.' && isDigit(s[i + 1])) {
      integral = false;
      ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      // Looks ahead with j and moves i only once a digit is found. "2e3" is thus one number, while
      // "2e" gives the number 2 and then the name "e".
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && isDigit(s[j])) {
        integral = false;
        i = j;
        while (i < s.size() && isDigit(s[i])) ++i;
      }
    }
    t.type = Tok::Number;
    t.text = s.substr(start, i - start);
    const char* b = t.text.data();
    const char* e = b + t.text.size();
    if (integral) {
      std::int64_t n = 0;
      // An integer too large for 64 signed bits, such as 9223372036854775808, fails here and is
      // read again below as a double.
      auto r = std::from_chars(b, e, n);
      if (r.ec == std::errc() && r.ptr == e) {
        t.value = Value(n);
        return;
      }
    }
    double d = 0;
    std::from_chars(b, e, d);
    t.value = Value(d);
  }

  // A key path such as "address.city" becomes a single token, and so does "SELF.name", which
  // parseOperand takes apart. A dot not followed by the start of a name is left for lexSymbol to
  // refuse.
  void lexIdent(std::size_t& i, Token& t) {
    const std::string& s = format_;
    std::size_t start = i;
    while (true) {
      while (i < s.size() && isIdentChar(static_cast<unsigned char>(s[i]))) ++i;
      // A dot between names joins them into one key path.
      if (i + 1 < s.size() && s[i] == '.' && isIdentStart(static_cast<unsigned char>(s[i + 1]))) {
        ++i;
        continue;
      }
      break;
    }
    t.type = Tok::Ident;
    t.text = s.substr(start, i - start);
  }

  // Reduces alternative spellings to one text, so the parser has a single form to test: "="
  // becomes "==", "=<" becomes "<=", "=>" becomes ">=" and "<>" becomes "!=".
  bool lexSymbol(std::size_t& i, Token& t) {
    const std::string& s = format_;
    // Yields a zero byte past the end, so the two-character tests below need no bounds check.
    auto next = [&](std::size_t k) { return i + k < s.size() ? s[i + k] : '\0'; };
    char c = s[i];
    char d = next(1);
    auto symbol = [&](const char* text, std::size_t length) {
      t.type = Tok::Symbol;
      t.text = text;
      i += length;
      return true;
    };
    auto single = [&](Tok type) {
      t.type = type;
      t.text = std::string(1, c);
      ++i;
      return true;
    };
    switch (c) {
      case '(': return single(Tok::LParen);
      case ')': return single(Tok::RParen);
      case '{': return single(Tok::LBrace);
      case '}': return single(Tok::RBrace);
      case '[': return single(Tok::LBracket);
      case ']': return single(Tok::RBracket);
      case ',': return single(Tok::Comma);
      case '=':
        if (d == '=') return symbol("==", 2);
        if (d == '<') return symbol("<=", 2);
        if (d == '>') return symbol(">=", 2);
        return symbol("==", 1);
      case '!':
        if (d == '=') return symbol("!=", 2);
        return symbol("!", 1);
      case '<':
        if (d == '=') return symbol("<=", 2);
        if (d == '>') return symbol("!=", 2);
        return symbol("<", 1);
      case '>':
        if (d == '=') return symbol(">=", 2);
        return symbol(">", 1);
      case '&':
        // A single "&" or "|" has no meaning and falls through to the error after the switch.
        if (d == '&') return symbol("&&", 2);
        break;
      case '|':
        if (d == '|') return symbol("||", 2);
        break;
      case '-': return symbol("-", 1);
      default: break;
    }
    fail(kPredicateParseError, std::string("unexpected character '") + c + "'");
    return false;
  }

  // ---- parsing -------------------------------------------------------------------------

  const Token& peek(std::size_t ahead = 0) const {
    std::size_t k = pos_ + ahead;
    // An index past the list yields the End token, so callers need not check for the end of the
    // text.
    return k < tokens_.size() ? tokens_[k] : tokens_.back();
  }
  // Never moves past End, so taking at the end returns End again. The reference stays valid across
  // later calls because tokens_ does not change during parsing; several callers hold on to one.
  const Token& take() {
    const Token& t = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  // Only a bare name can be a keyword. A %K argument holding "AND" has the type KeyArg and so
  // remains a key.
  bool isKeyword(const Token& t, const char* word) const {
    return t.type == Tok::Ident && !t.escaped && iequals(t.text, word);
  }
  bool isSymbol(const Token& t, const char* text) const {
    return t.type == Tok::Symbol && t.text == text;
  }
  bool tooDeep(int depth) {
    if (depth <= kMaxDepth) return false;
    fail(kPredicateParseError, "nested too deeply");
    return true;
  }

  // OR binds loosest: "a == 1 OR b == 2 AND c == 3" gives an OR of two parts, the second being an
  // AND. A chain is collected by the loop into one flat node, so its length does not count as
  // depth.
  PredicatePtr parseOr(int depth) {
    if (tooDeep(depth)) return nullptr;
    std::vector<PredicatePtr> parts;
    PredicatePtr first = parseAnd(depth);
    if (!first) return nullptr;
    parts.push_back(std::move(first));
    while (isKeyword(peek(), "OR") || isSymbol(peek(), "||")) {
      take();
      PredicatePtr next = parseAnd(depth);
      if (!next) return nullptr;
      parts.push_back(std::move(next));
    }
    // A lone part is returned as it is, without an OR node around it.
    return parts.size() == 1 ? parts.front() : Predicate::orOf(std::move(parts));
  }

  // Needs no depth check of its own, since parseOr, its only caller, has just tested the same
  // depth.
  PredicatePtr parseAnd(int depth) {
    std::vector<PredicatePtr> parts;
    PredicatePtr first = parseUnary(depth);
    if (!first) return nullptr;
    parts.push_back(std::move(first));
    while (isKeyword(peek(), "AND") || isSymbol(peek(), "&&")) {
      take();
      PredicatePtr next = parseUnary(depth);
      if (!next) return nullptr;
      parts.push_back(std::move(next));
    }
    return parts.size() == 1 ? parts.front() : Predicate::andOf(std::move(parts));
  }

  // NOT binds tighter than AND but covers a whole comparison: "NOT a == 1 AND b == 2" negates only
  // "a == 1".
  PredicatePtr parseUnary(int depth) {
    if (isKeyword(peek(), "NOT") || isSymbol(peek(), "!")) {
      take();
      // Repeated NOTs recurse without passing through parseOr, so the depth has to be checked here
      // as well.
      if (tooDeep(depth + 1)) return nullptr;
      PredicatePtr sub = parseUnary(depth + 1);
      return sub ? Predicate::notOf(std::move(sub)) : nullptr;
    }
    return parsePrimary(depth);
  }

  PredicatePtr parsePrimary(int depth) {
    const Token& t = peek();
    // A parenthesis opens a whole predicate, not an operand: "(a == 1)" is read, while "(a) == 1"
    // fails at the ")" where an operator is expected.
    if (t.type == Tok::LParen) {
      take();
      PredicatePtr inner = parseOr(depth + 1);
      if (!inner) return nullptr;
      if (peek().type != Tok::RParen) {
        fail(kPredicateParseError, "missing \")\" before " + describe(peek()));
        return nullptr;
      }
      take();
      return inner;
    }
    if (isKeyword(t, "TRUEPREDICATE")) {
      take();
      return Predicate::truePredicate();
    }
    if (isKeyword(t, "FALSEPREDICATE")) {
      take();
      return Predicate::falsePredicate();
    }
    return parseComparison();
  }

  // Reads the fixed order of operand, operator, options, operand, as in name CONTAINS[c] "an".
  // Each step consumes tokens, so the order of the calls is the grammar.
  PredicatePtr parseComparison() {
    auto lhs = parseOperand();
    if (!lhs) return nullptr;
    auto op = parseOperator();
    if (!op) return nullptr;
    auto options = parseOptions();
    // Tests whether a result is present, not its value: an optional holding kNoOptions passes.
    if (!options) return nullptr;
    auto rhs = parseOperand();
    if (!rhs) return nullptr;
    // Both sides may be well formed and Predicate::comparison can still refuse them; its own code
    // and description are then passed on.
    ErrorPtr error;
    PredicatePtr p = Predicate::comparison(std::move(*lhs), *op, std::move(*rhs), *options, &error);
    if (!p) fail(error ? error->code() : kPredicateUnsupportedError,
                 error ? error->localizedDescription() : "unsupported comparison");
    return p;
  }

  std::optional<Predicate::Operator> parseOperator() {
    const Token& t = take();
    using Op = Predicate::Operator;
    if (t.type == Tok::Symbol) {
      if (t.text == "==") return Op::Equal;
      if (t.text == "!=") return Op::NotEqual;
      if (t.text == "<") return Op::Less;
      if (t.text == "<=") return Op::LessOrEqual;
      if (t.text == ">") return Op::Greater;
      if (t.text == ">=") return Op::GreaterOrEqual;
    }
    if (isKeyword(t, "CONTAINS")) return Op::Contains;
    if (isKeyword(t, "BEGINSWITH")) return Op::BeginsWith;
    if (isKeyword(t, "ENDSWITH")) return Op::EndsWith;
    if (isKeyword(t, "IN")) return Op::In;
    // Recognised words such as LIKE get the unsupported code, which lets a caller tell them from
    // malformed text.
    for (const char* word : {"LIKE", "MATCHES", "BETWEEN", "UTI-CONFORMS-TO", "UTI-EQUALS"}) {
      if (isKeyword(t, word)) {
        fail(kPredicateUnsupportedError, "the operator " + t.text + " is not supported");
        return std::nullopt;
      }
    }
    fail(kPredicateParseError, "expected an operator, found " + describe(t));
    return std::nullopt;
  }

  // The brackets may be left out, which gives kNoOptions; an empty optional means failure.
  std::optional<unsigned> parseOptions() {
    unsigned options = Predicate::kNoOptions;
    if (peek().type != Tok::LBracket) return options;
    take();
    // The letters arrive as one name, so "[cd]" has the text "cd": c sets its flag, then d is
    // refused. In "[]" this takes the closing bracket, which is not a name and fails below.
    const Token& letters = take();
    if (letters.type != Tok::Ident || letters.escaped || peek().type != Tok::RBracket) {
      fail(kPredicateParseError, "bad comparison options");
      return std::nullopt;
    }
    take();
    for (char c : letters.text) {
      if (c == 'c' || c == 'C') {
        options |= Predicate::kCaseInsensitive;
      } else if (c == 'd' || c == 'D') {
        // Folding accents needs Unicode tables on both the SQL and the
        // in-memory side; refused rather than answered differently by each.
        fail(kPredicateUnsupportedError, "diacritic-insensitive comparison [d] is not supported");
        return std::nullopt;
      } else {
        fail(kPredicateParseError, std::string("unknown comparison option '") + c + "'");
        return std::nullopt;
      }
    }
    return options;
  }

  // Lists words that cannot stand as a bare key. Such a key can still be written with "#" or
  // passed through %K.
  static bool isReserved(const Token& t) {
    if (t.type != Tok::Ident || t.escaped) return false;
    for (const char* word :
         {"AND", "OR", "NOT", "IN", "CONTAINS", "BEGINSWITH", "ENDSWITH", "LIKE", "MATCHES",
          "BETWEEN", "ANY", "ALL", "SOME", "NONE", "TRUEPREDICATE", "FALSEPREDICATE", "SUBQUERY",
          "FUNCTION", "FIRST", "LAST", "SIZE", "CAST", "INDEX"}) {
      if (iequals(t.text, word)) return true;
    }
    return false;
  }

  // Gives an empty optional for a value that is not a number, which the caller turns into an
  // error.
  std::optional<Value> negated(const Value& v) {
    if (v.isFloating()) return Value(-v.doubleValue());
    // An unsigned value may not fit a signed integer once negated, so it goes through double and
    // can lose low digits: 18446744073709551615 becomes -18446744073709551616.
    if (v.kind() == Value::Kind::UInt64) return Value(-static_cast<double>(v.unsignedLongLongValue()));
    if (v.isInteger()) {
      std::int64_t n = v.integerValue();
      // The smallest signed integer has no positive counterpart, so -n would overflow, which is
      // undefined behaviour. The result is the double 9223372036854775808 instead.
      if (n == std::numeric_limits<std::int64_t>::min()) return Value(-static_cast<double>(n));
      return Value(-n);
    }
    return std::nullopt;
  }

  // Reads what stands between the parentheses of min() or max(). SELF, NIL and NULL are tested
  // separately because isReserved does not list them.
  std::optional<std::string> aggregateKey() {
    const Token& t = take();
    if ((t.type == Tok::Ident && !isReserved(t) && !isKeyword(t, "SELF") && !isKeyword(t, "NIL") &&
         !isKeyword(t, "NULL")) ||
        t.type == Tok::KeyArg) {
      return t.text;
    }
    // The attribute's name given as a %@ text stands for the attribute.
    if (t.type == Tok::Arg && t.value.isString() && !t.value.string().empty()) {
      return t.value.string();
    }
    fail(kPredicateUnsupportedError, "min() and max() need a key, found " + describe(t));
    return std::nullopt;
  }

  std::optional<PredicateExpression> parseOperand() {
    const Token& t = take();
    switch (t.type) {
      case Tok::String:
      case Tok::Number:
      // Text given through %@ stays a value here: "%@ == 1" with "name" compares the text itself,
      // and only %K makes it a key.
      case Tok::Arg: return PredicateExpression::constant(t.value);
      case Tok::KeyArg: return PredicateExpression::keyPath(t.text);
      case Tok::Symbol:
        // The minus applies only to a number or argument directly after it: "-%d" with 5 gives the
        // constant -5, while "-a" falls through to the error at the end.
        if (t.text == "-" && (peek().type == Tok::Number || peek().type == Tok::Arg)) {
          const Token& n = take();
          if (auto v = negated(n.value)) return PredicateExpression::constant(*v);
          fail(kPredicateParseError, "\"-\" needs a number");
          return std::nullopt;
        }
        break;
      case Tok::LBrace: return parseArray();
      case Tok::Ident: {
        // Must come before the keyword tests, so that "#SELF" is a key and not the object itself.
        if (t.escaped) return PredicateExpression::keyPath(t.text);
        if (isKeyword(t, "SELF")) return PredicateExpression::self();
        // Drops the five characters of the prefix: "SELF.name" becomes the key "name". lexIdent
        // joins a dot only when a name follows it, so the remainder is not empty.
        if (t.text.size() > 5 && iequals(t.text.substr(0, 5), "SELF.")) {
          return PredicateExpression::keyPath(t.text.substr(5));
        }
        if (isKeyword(t, "NIL") || isKeyword(t, "NULL")) return PredicateExpression::constant(Value());
        if (isKeyword(t, "YES") || isKeyword(t, "TRUE")) return PredicateExpression::constant(Value(true));
        if (isKeyword(t, "NO") || isKeyword(t, "FALSE")) {
          return PredicateExpression::constant(Value(false));
        }
        // A name directly before "(" is taken as a function call. This comes ahead of the reserved
        // word test, so "FIRST(" is reported as an unsupported function.
        if (peek().type == Tok::LParen) {
          bool isMin = iequals(t.text, "min");
          bool isMax = iequals(t.text, "max");
          if (!isMin && !isMax) {
            fail(kPredicateUnsupportedError, "the function " + t.text + "() is not supported");
            return std::nullopt;
          }
          take();
          auto key = aggregateKey();
          if (!key) return std::nullopt;
          if (peek().type != Tok::RParen) {
            fail(kPredicateParseError, "missing \")\" after the key of " + t.text + "()");
            return std::nullopt;
          }
          take();
          return isMin ? PredicateExpression::min(*key) : PredicateExpression::max(*key);
        }
        if (isReserved(t)) {
          // Words such as ANY or SUBQUERY belong to forms that are not supported, whereas a word
          // like AND in this place means the text is malformed; the codes keep the two apart.
          fail(isKeyword(t, "ANY") || isKeyword(t, "ALL") || isKeyword(t, "SOME") ||
                       isKeyword(t, "NONE") || isKeyword(t, "SUBQUERY") || isKeyword(t, "FUNCTION")
                   ? kPredicateUnsupportedError
                   : kPredicateParseError,
               "unexpected " + t.text);
          return std::nullopt;
        }
        return PredicateExpression::keyPath(t.text);
      }
      default: break;
    }
    fail(kPredicateParseError, "expected a key or a value, found " + describe(t));
    return std::nullopt;
  }

  // Called with the "{" already taken, and takes the matching "}" itself. "{}" gives a constant
  // empty array.
  std::optional<PredicateExpression> parseArray() {
    Value items = Value::array();
    if (peek().type == Tok::RBrace) {
      take();
      return PredicateExpression::constant(items);
    }
    while (true) {
      // Refused before parseOperand is called, because that would come back here for each "{" with
      // no depth check to limit the recursion.
      if (peek().type == Tok::LBrace) {
        fail(kPredicateUnsupportedError, "arrays inside arrays are not supported");
        return std::nullopt;
      }
      auto item = parseOperand();
      if (!item) return std::nullopt;
      // Keys, SELF and min() or max() parse as operands but are no constants, so "{a, 1}" is
      // refused.
      if (item->kind() != PredicateExpression::Kind::Constant) {
        fail(kPredicateUnsupportedError, "an array literal holds values only");
        return std::nullopt;
      }
      items.push(item->value());
      // After a comma the loop expects another value, so a trailing comma as in "{1,}" fails in
      // parseOperand.
      const Token& sep = take();
      if (sep.type == Tok::RBrace) break;
      if (sep.type != Tok::Comma) {
        fail(kPredicateParseError, "expected \",\" or \"}\" in an array, found " + describe(sep));
        return std::nullopt;
      }
    }
    return PredicateExpression::constant(items);
  }

  const std::string& format_;
  const std::vector<Value>& args_;
  // Index of the next unused argument; it moves only while lexing.
  std::size_t argIndex_ = 0;
  // Filled by lex() and left unchanged afterwards. Adding tokens during parsing could invalidate
  // the references that take() and peek() return.
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  // The code reported if parsing yields null without a call to fail().
  std::int64_t errorCode_ = kPredicateParseError;
  std::string errorMessage_;
};

}  // namespace

// Builds a new Parser for each call, so no position or error carries over from one text to the
// next.
PredicatePtr parse(const std::string& format, const std::vector<Value>& args, ErrorPtr* error) {
  return Parser(format, args).run(error);
}

}  // namespace pf::predicate_parser
