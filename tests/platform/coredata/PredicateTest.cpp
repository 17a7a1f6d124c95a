// Predicates: the format reader, the SQL compiler and in-memory evaluation,
// and — the property the object store relies on — that SQLite and evaluate()
// pick the same rows for the same predicate.
#include "platform/coredata/Predicate.h"
#include "platform/coredata/internal/PredicateSQL.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ProductPredicateSchema.h"
#include "platform/foundation/Object.h"

namespace pf {

// gtest output for values.
void PrintTo(const Value& v, std::ostream* os) {
  *os << Value::kindName(v.kind()) << ":" << v.description();
}

namespace {

using predicatetest::kCreateProductsSQL;
using predicatetest::kProductColumns;
using predicatetest::ProductSchema;
using predicatetest::Row;
using predicatetest::rowRef;

// On failure this records a non-fatal test failure and returns null, so callers have to check the
// pointer before using it. Table loops skip to the next case; other tests stop with an assertion.
PredicatePtr parse(const std::string& format, std::vector<Value> args = {}) {
  ErrorPtr error;
  PredicatePtr p = Predicate::withFormat(format, std::move(args), &error);
  EXPECT_TRUE(p) << format << ": " << (error ? error->localizedDescription() : "");
  return p;
}

// ---- format text ----------------------------------------------------------------------

TEST(PredicateFormat, ParsesTheFormsAndPrintsThePlatformText) {
  // A case holds the format, the arguments its specifiers consume from left to right, and the
  // normalized text expected from predicateFormat().
  struct Case {
    std::string format;
    std::vector<Value> args;
    std::string printed;
  };
  // The printed text is a normal form: = becomes ==, => becomes >=, quotes become double, YES
  // becomes 1, and a constant on the left moves to the right with the operator turned round, so 5
  // < price prints as price > 5. A compound inside a compound of the other type gets parentheses
  // even where precedence would do without them.
  const std::vector<Case> cases = {
      {"productId == %@", {"12"}, "productId == \"12\""},
      {"productId = %@", {12}, "productId == 12"},
      {"price > 3", {}, "price > 3"},
      {"categoryId == %@ AND productName CONTAINS %@", {"7", "a%"},
       "categoryId == \"7\" AND productName CONTAINS \"a%\""},
      {"%K = %@", {"productId", "x"}, "productId == \"x\""},
      {"SELF = %@ AND %K = min(%@)", {rowRef(1), "price", "price"},
       "SELF == <Row 1> AND price == min(price)"},
      {"self IN %@", {Value::array({rowRef(1), rowRef(2)})}, "SELF IN {<Row 1>, <Row 2>}"},
      // NOT binds tighter than AND, AND tighter than OR.
      {"a == 1 OR b == 2 AND c == 3", {}, "a == 1 OR (b == 2 AND c == 3)"},
      {"(a == 1 OR b == 2) AND NOT c == 3", {}, "(a == 1 OR b == 2) AND NOT c == 3"},
      {"NOT (a == 1 && b <> 2) || !c =< 3", {}, "NOT (a == 1 AND b != 2) OR NOT c <= 3"},
      {"a=>1 and b>=2 Or c<3", {}, "(a >= 1 AND b >= 2) OR c < 3"},
      {"name BEGINSWITH[c] \"A\\\"b\"", {}, "name BEGINSWITH[c] \"A\\\"b\""},
      {"name ENDSWITH 'x' AND name CONTAINS[C] 'Y'", {}, "name ENDSWITH \"x\" AND name CONTAINS[c] \"Y\""},
      {"price >= %f AND count < %d AND n != %ld AND u <= %llu", {1.5, 7, std::int64_t{8}, 9u},
       "price >= 1.5 AND count < 7 AND n != 8 AND u <= 9"},
      {"name == nil OR name != NULL", {}, "name == nil OR name != nil"},
      {"name == %@", {Value()}, "name == nil"},
      {"flag == YES AND other == false", {}, "flag == 1 AND other == 0"},
      {"id IN {1, 'a', nil}", {}, "id IN {1, \"a\", nil}"},
      {"id IN {}", {}, "id IN {}"},
      {"TRUEPREDICATE OR FALSEPREDICATE", {}, "TRUEPREDICATE OR FALSEPREDICATE"},
      // Inside quotes %% is one percent sign and other specifiers are literal.
      {"name == '50%%' OR name == '%@'", {}, "name == \"50%\" OR name == \"%@\""},
      {"#in == 1", {}, "#in == 1"},
      {"SELf.weakObject != nil", {}, "weakObject != nil"},
      {"5 < price", {}, "price > 5"},
      {"price > -2.5 AND count == -%d", {3}, "price > -2.5 AND count == -3"},
      {"max(price) >= 10", {}, "max(price) >= 10"},
      {"name == '\\u4e2d\\t'", {}, "name == \"\xe4\xb8\xad\\t\""},
      {"name.first == 'x'", {}, "name.first == \"x\""},
  };
  for (const auto& c : cases) {
    PredicatePtr p = parse(c.format, c.args);
    if (!p) continue;
    // Comparing the text also checks the tree: a == 1 OR b == 2 AND c == 3 must print its
    // parentheses around the AND part, which shows how the operators were grouped.
    EXPECT_EQ(p->predicateFormat(), c.printed) << c.format;
    // The printed text reads back as the same predicate (object references aside).
    if (c.printed.find("<Row") == std::string::npos) {
      // Printing has to be stable: reading the printed text and printing it again must change
      // nothing. Object references are left out because <Row 1> is a display text, not format
      // syntax.
      PredicatePtr again = parse(c.printed);
      if (again) {
        EXPECT_EQ(again->predicateFormat(), c.printed) << c.format;
      }
    }
  }
}

TEST(PredicateFormat, BadFormatsGiveAnErrorNotACrash) {
  // The code tells three failures apart: text that cannot be read, text that is understood but not
  // supported, and arguments that are missing or of the wrong kind.
  struct Case {
    std::string format;
    std::vector<Value> args;
    std::int64_t code;
  };
  // The parentheses are balanced and the comparison inside is valid, so depth is the sole reason
  // for refusal. Input like this has to end in an error and must not use up the call stack.
  const std::string deepParens = std::string(5000, '(') + "a == 1" + std::string(5000, ')');
  std::string deepNots;
  for (int i = 0; i < 5000; ++i) deepNots += "NOT ";
  // The closing comparison makes the run of NOTs well formed, so again it is refused for its
  // length and not for a missing operand.
  deepNots += "a == 1";
  // The boundary between the codes matters to callers: a ~ 1 has no known operator and is a parse
  // error, a LIKE 'x*' has one that is recognized but unsupported, and a == %d with the text "x"
  // is an argument error although the format itself is fine.
  const std::vector<Case> cases = {
      {"", {}, kPredicateParseError},
      {"name == 'abc", {}, kPredicateParseError},
      {"name == \"abc\\\"", {}, kPredicateParseError},
      {"(a == 1", {}, kPredicateParseError},
      {"a == 1)", {}, kPredicateParseError},
      {"((a == 1) OR (b == 2)", {}, kPredicateParseError},
      {"a ~ 1", {}, kPredicateParseError},
      {"a 1", {}, kPredicateParseError},
      {"a ==", {}, kPredicateParseError},
      {"AND a == 1", {}, kPredicateParseError},
      {"a == 1 %", {}, kPredicateParseError},
      {"a == %s", {"x"}, kPredicateParseError},
      {"a == %%", {}, kPredicateParseError},
      {"a == {1, 2", {}, kPredicateParseError},
      {"a == '\\u12'", {}, kPredicateParseError},
      {deepParens, {}, kPredicateParseError},
      {deepNots, {}, kPredicateParseError},
      {"a LIKE 'x*'", {}, kPredicateUnsupportedError},
      {"a MATCHES 'x'", {}, kPredicateUnsupportedError},
      {"a CONTAINS[cd] 'x'", {}, kPredicateUnsupportedError},
      {"a CONTAINS b", {}, kPredicateUnsupportedError},
      {"'x' CONTAINS a", {}, kPredicateUnsupportedError},
      {"a IN 'x'", {}, kPredicateUnsupportedError},
      {"a == b", {}, kPredicateUnsupportedError},
      {"1 == 1", {}, kPredicateUnsupportedError},
      {"SELF > %@", {rowRef(1)}, kPredicateUnsupportedError},
      {"sum(a) == 1", {}, kPredicateUnsupportedError},
      {"ANY a == 1", {}, kPredicateUnsupportedError},
      {"a == min(1)", {}, kPredicateUnsupportedError},
      {"a IN {{1}}", {}, kPredicateUnsupportedError},
      // Too few arguments: nothing past the end is read.
      {"a == %@", {}, kPredicateArgumentError},
      {"a == %@ AND b == %@", {1}, kPredicateArgumentError},
      {"%K == 1", {}, kPredicateArgumentError},
      {"a == %d", {}, kPredicateArgumentError},
      // %K with something other than a text.
      {"%K == 1", {5}, kPredicateArgumentError},
      {"%K == 1", {Value()}, kPredicateArgumentError},
      {"%K == 1", {""}, kPredicateArgumentError},
      {"a == %d", {"x"}, kPredicateArgumentError},
  };
  for (const auto& c : cases) {
    ErrorPtr error;
    PredicatePtr p = Predicate::withFormat(c.format, c.args, &error);
    EXPECT_FALSE(p) << c.format;
    // The checks below dereference the error, so a refusal without one has to stop the test here.
    ASSERT_TRUE(error) << c.format;
    EXPECT_EQ(error->domain(), kPredicateErrorDomain);
    EXPECT_EQ(error->code(), c.code) << c.format << ": " << error->localizedDescription();
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests for a prefix. The rest of the message is left free.
    EXPECT_EQ(error->localizedDescription().rfind("Unable to parse the format string \"", 0), 0u);
    // Without an error out-parameter it fails the same way.
    EXPECT_FALSE(Predicate::withFormat(c.format, c.args));
  }
}

TEST(PredicateFormat, ExtraArgumentsAreIgnored) {
  // The single %@ takes the 1, and the 2 and 3 are left over without an error. Too few arguments,
  // by contrast, are refused.
  PredicatePtr p = parse("a == %@", {1, 2, 3});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->predicateFormat(), "a == 1");
}

TEST(PredicateBuilder, BuildsWhatTheFormatsGive) {
  Value ids = Value::array({1, 2});
  // The predicate is built before the list grows. If it shared storage with ids, it would print
  // count IN {1, 2, 3} in the table below.
  PredicatePtr in = Predicate::in("count", ids);
  ids.push(3);  // the predicate keeps its own copy
  // The builders also settle odd input: in() with a value that is no array gives an empty list,
  // andOf() skips a null member, and compounds without members become constants, true for AND and
  // false for OR.
  std::vector<std::pair<PredicatePtr, std::string>> cases = {
      {Predicate::equal("productId", 12), "productId == 12"},
      {Predicate::notEqual("productId", Value()), "productId != nil"},
      {Predicate::less("price", 1.5), "price < 1.5"},
      {Predicate::lessOrEqual("price", 2), "price <= 2"},
      {Predicate::greater("price", 3), "price > 3"},
      {Predicate::greaterOrEqual("price", 4), "price >= 4"},
      {Predicate::contains("name", "a%", true), "name CONTAINS[c] \"a%\""},
      {Predicate::beginsWith("name", "b"), "name BEGINSWITH \"b\""},
      {Predicate::endsWith("name", "c"), "name ENDSWITH \"c\""},
      {in, "count IN {1, 2}"},
      {Predicate::in("count", 5), "count IN {}"},
      {Predicate::selfEquals(rowRef(4)), "SELF == <Row 4>"},
      {Predicate::selfIn(Value::array({rowRef(4)})), "SELF IN {<Row 4>}"},
      {Predicate::isMinimum("price"), "price == min(price)"},
      {Predicate::isMaximum("price"), "price == max(price)"},
      {Predicate::andOf({Predicate::equal("a", 1),
                         Predicate::orOf({Predicate::equal("b", 2), Predicate::equal("c", 3)}),
                         nullptr}),
       "a == 1 AND (b == 2 OR c == 3)"},
      {Predicate::notOf(Predicate::andOf({Predicate::equal("a", 1), Predicate::equal("b", 2)})),
       "NOT (a == 1 AND b == 2)"},
      {Predicate::andOf({}), "TRUEPREDICATE"},
      {Predicate::orOf({}), "FALSEPREDICATE"},
  };
  for (const auto& [p, text] : cases) {
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(p->predicateFormat(), text);
  }
  // Here the constants are evaluated too, on a subject whose keys all read as nil, so the result
  // can come just from the empty compound itself.
  EXPECT_TRUE(Predicate::andOf({})->evaluate([](const std::string&) { return Value(); }, Value()));
  EXPECT_FALSE(Predicate::orOf({})->evaluate([](const std::string&) { return Value(); }, Value()));
}

// ---- SQL ----------------------------------------------------------------------------------

TEST(PredicateSQL, CompilesToSqlWithBoundValues) {
  // A case pairs the format with the exact SQL and with the values bound to its question marks, in
  // the order in which the marks appear.
  struct Case {
    std::string format;
    std::vector<Value> args;
    std::string sql;
    std::vector<Value> bindings;
  };
  // A comparison that can be settled without the row becomes the constant 0 or 1, with nothing
  // bound: a number never equals 'abc', so == gives 0 and != gives 1. List members that cannot
  // match are dropped, so count IN {1, '2', nil, 'x'} keeps two marks. GLOB wildcards in the text
  // are wrapped in brackets: '?[]' as an ending becomes *[?][[]]. A constant is compared with IS
  // NOT, which is true for a NULL column, while != against max() is not.
  const std::vector<Case> cases = {
      // Constants take the attribute's type.
      {"productId == %@", {123}, "t0.\"productId\" = ?", {"123"}},
      {"productId == %@", {12.5}, "t0.\"productId\" = ?", {"12.5"}},
      {"count == %@", {"42"}, "t0.\"count\" = ?", {std::int64_t{42}}},
      {"count == %@", {" 4.5 "}, "t0.\"count\" = ?", {4.5}},
      {"active == 'yes'", {}, "t0.\"active\" = ?", {true}},
      // A text that is no number equals no number.
      {"count == %@", {"abc"}, "0", {}},
      {"count != %@", {"abc"}, "1", {}},
      {"count < %@", {"12ab"}, "0", {}},
      {"productId == %@", {Value::array({1})}, "0", {}},
      // Text operators are literal and case-sensitive unless [c].
      {"productName CONTAINS %@", {"a%_"}, "instr(t0.\"productName\", ?) > 0", {"a%_"}},
      {"productName CONTAINS[c] %@", {"AbC"}, "instr(lower(t0.\"productName\"), ?) > 0", {"abc"}},
      {"productName CONTAINS %@", {5}, "instr(t0.\"productName\", ?) > 0", {"5"}},
      {"productName CONTAINS %@", {Value()}, "0", {}},
      {"productName BEGINSWITH 'a*'", {}, "t0.\"productName\" GLOB ?", {"a[*]*"}},
      {"productName ENDSWITH '?[]'", {}, "t0.\"productName\" GLOB ?", {"*[?][[]]"}},
      {"productName ==[c] 'ABC'", {}, "lower(t0.\"productName\") = ?", {"abc"}},
      // nil.
      {"productName == nil", {}, "t0.\"productName\" IS NULL", {}},
      {"productName != nil", {}, "t0.\"productName\" IS NOT NULL", {}},
      {"price != 3", {}, "t0.\"price\" IS NOT ?", {3}},
      {"price < nil", {}, "0", {}},
      // IN.
      {"count IN {1, '2', nil, 'x'}", {}, "t0.\"count\" IN (?, ?)", {1, std::int64_t{2}}},
      {"count IN {}", {}, "0", {}},
      {"productId IN[c] %@", {Value::array({"A", 7})}, "lower(t0.\"productId\") IN (?, ?)", {"a", "7"}},
      // SELF through the row id.
      {"SELF == %@", {rowRef(5)}, "t0.rowid = ?", {std::int64_t{5}}},
      {"SELF != %@", {rowRef(5)}, "t0.rowid != ?", {std::int64_t{5}}},
      {"SELF == %@", {rowRef(0)}, "0", {}},
      {"SELF != %@", {"not an object"}, "1", {}},
      {"SELF IN %@", {Value::array({rowRef(3), rowRef(0), "x", Value::null()})}, "t0.rowid IN (?)",
       {std::int64_t{3}}},
      {"SELF IN %@", {Value::array()}, "0", {}},
      // min() and max() as subqueries over the entity.
      {"SELF = %@ AND %K = min(%@)", {rowRef(2), "price", "price"},
       "(t0.rowid = ? AND t0.\"price\" = (SELECT min(t0.\"price\") FROM \"products\" AS t0))",
       {std::int64_t{2}}},
      {"max(price) > '3'", {}, "(SELECT max(t0.\"price\") FROM \"products\" AS t0) > ?", {std::int64_t{3}}},
      {"price != max(price)", {},
       "t0.\"price\" != (SELECT max(t0.\"price\") FROM \"products\" AS t0)", {}},
      // Compounds; NOT turns a NULL comparison into true, as in memory.
      {"NOT price > 3 OR active == 1", {},
       "(NOT IFNULL(t0.\"price\" > ?, 0) OR t0.\"active\" = ?)", {3, true}},
      {"TRUEPREDICATE AND NOT FALSEPREDICATE", {}, "(1 AND NOT IFNULL(0, 0))", {}},
      {"created > %@", {Date{1000}}, "t0.\"created\" > ?", {Date{1000}}},
      // Values never reach the SQL text.
      {"productName == %@", {"x' OR '1'='1"}, "t0.\"productName\" = ?", {"x' OR '1'='1"}},
  };
  ProductSchema schema;
  for (const auto& c : cases) {
    PredicatePtr p = parse(c.format, c.args);
    if (!p) continue;
    ErrorPtr error;
    auto fragment = pf::coredata::toSQL(*p, schema, &error);
    ASSERT_TRUE(fragment) << c.format << ": " << (error ? error->localizedDescription() : "");
    // The SQL is compared character for character, so a change in spacing, quoting or parentheses
    // made by the compiler has to be followed in the table.
    EXPECT_EQ(fragment->sql, c.sql) << c.format;
    // Bindings are compared apart from the SQL, which shows that constants were converted before
    // binding and that text such as x' OR '1'='1 stays a value.
    EXPECT_EQ(fragment->bindings, c.bindings) << c.format;
  }

  // A Float attribute gets the constant in single precision (so 0.1 finds a stored 0.1f).
  auto weight = pf::coredata::toSQL(*parse("weight == 0.1"), schema);
  ASSERT_TRUE(weight);
  ASSERT_EQ(weight->bindings.size(), 1u);
  // A stored 0.1f widens to about 0.100000001, which differs from the double 0.1. The constant
  // therefore has to be bound as a Float, so that both sides are rounded to single precision
  // first.
  EXPECT_EQ(weight->bindings[0].kind(), Value::Kind::Float);
  EXPECT_EQ(weight->bindings[0].floatValue(), 0.1f);
}

TEST(PredicateSQL, UnknownKeysAndMismatchedTypesAreErrors) {
  // The reader knows no schema, so these formats all parse. Keys and types are first checked when
  // the predicate is compiled against one.
  ProductSchema schema;
  struct Case {
    std::string format;
    std::int64_t code;
  };
  // An unknown key in one branch fails the whole predicate, even beside a valid branch such as
  // price > 1. The last two cases use known keys with types that do not fit: a text operator on a
  // number, and a text attribute compared with the maximum of a number attribute.
  for (const Case& c : std::vector<Case>{{"nope == 1", kPredicateUnknownKeyError},
                                         {"price > 1 AND category.name == 'x'", kPredicateUnknownKeyError},
                                         {"nope IN {1}", kPredicateUnknownKeyError},
                                         {"price == min(nope)", kPredicateUnknownKeyError},
                                         {"price CONTAINS '1'", kPredicateUnsupportedError},
                                         {"productName < max(price)", kPredicateUnsupportedError}}) {
    PredicatePtr p = parse(c.format);
    ASSERT_TRUE(p);
    ErrorPtr error;
    EXPECT_FALSE(pf::coredata::toSQL(*p, schema, &error)) << c.format;
    ASSERT_TRUE(error) << c.format;
    EXPECT_EQ(error->code(), c.code) << c.format;
    // Callers may leave out the error pointer; the refusal must be the same without it.
    EXPECT_FALSE(pf::coredata::toSQL(*p, schema));
  }
}

// ---- evaluation -------------------------------------------------------------------------

TEST(PredicateEvaluate, EvaluatesOnAValueDictionary) {
  // The object column is both the source of the key values and the subject that SELF stands for.
  struct Case {
    std::string format;
    std::vector<Value> args;
    Value object;
    bool expected;
  };
  // The dictionary has no entry called missing, so cases that use that key test an absent value.
  const Value product = Value::dictionary({{"productId", "123"},
                                           {"productName", "Apple 50% off"},
                                           {"price", 3.0},
                                           {"count", std::int64_t{3}},
                                           {"weight", 0.1f},
                                           {"active", true}});
  // A number is compared with a text attribute through its decimal text, so 123 matches "123"
  // while "0123" does not. An absent value makes an ordering false, so its NOT is true. In the
  // last case the AND part fails because count is 3, not 9, and productId is not 12, so the OR is
  // false as well.
  const std::vector<Case> cases = {
      {"productId == %@", {123}, product, true},
      {"productId == %@", {"0123"}, product, false},
      {"productId == %@", {12}, product, false},
      {"count == %@", {"3"}, product, true},
      {"count == %@", {3.0}, product, true},
      {"count == %@", {"abc"}, product, false},
      {"count != %@", {"abc"}, product, true},
      {"price == %@", {"3"}, product, true},
      {"weight == 0.1", {}, product, true},
      {"active == 1 AND active == 'YES' AND active != NO", {}, product, true},
      {"productName CONTAINS '50%'", {}, product, true},
      {"productName CONTAINS '5_'", {}, product, false},
      {"productName CONTAINS 'apple'", {}, product, false},
      {"productName CONTAINS[c] 'apple'", {}, product, true},
      {"productName BEGINSWITH 'Apple' AND productName ENDSWITH 'off'", {}, product, true},
      {"productName CONTAINS ''", {}, product, true},
      {"missing == nil", {}, product, true},
      {"missing != 'x'", {}, product, true},
      {"missing > 1", {}, product, false},
      {"NOT missing > 1", {}, product, true},
      {"missing CONTAINS ''", {}, product, false},
      {"productId != nil", {}, product, true},
      {"count IN %@", {Value::array({1, "3"})}, product, true},
      {"count IN %@", {Value::array()}, product, false},
      {"missing IN {1, nil}", {}, product, false},
      {"price > 2 AND (count == 9 OR productId == 123)", {}, product, true},
      {"price > 2 AND count == 9 OR productId == 12", {}, product, false},
  };
  for (const auto& c : cases) {
    PredicatePtr p = parse(c.format, c.args);
    if (!p) continue;
    auto valueOf = [&](const std::string& key) { return c.object.get(key); };
    EXPECT_EQ(p->evaluate(valueOf, c.object), c.expected) << c.format;
  }
}

TEST(PredicateEvaluate, SelfAndAggregatesUseTheSubjectsHooks) {
  // rowRef makes a new object on each call, so a is kept in a variable: identity holds for a
  // itself but not for a second reference with the same id.
  Value a = rowRef(1);
  Value b = rowRef(2);
  auto none = [](const std::string&) { return Value(); };
  // Without hooks SELF is compared by identity and aggregates are unknown.
  EXPECT_TRUE(parse("SELF == %@", {a})->evaluate(none, a));
  EXPECT_FALSE(parse("SELF == %@", {rowRef(1)})->evaluate(none, a));
  EXPECT_TRUE(parse("SELF IN %@", {Value::array({b, a})})->evaluate(none, a));
  EXPECT_FALSE(parse("SELF IN %@", {Value::array({b})})->evaluate(none, a));
  // The value of price is known to be 3, but without an aggregate hook the minimum is not, and a
  // comparison with an unknown side is false.
  EXPECT_FALSE(parse("price == min(price)")->evaluate([](const std::string&) { return Value(3); }, a));

  // With hooks the subject decides what equality of objects and the range of an aggregate mean.
  // This is how a store can compare by row id and search a whole entity.
  PredicateEvaluation subject;
  subject.self = a;
  subject.valueOf = [](const std::string&) { return Value(3); };
  // The reference comes from the predicate and may hold something other than a Row, hence the null
  // check. The subject is set above and is known to be a Row.
  subject.sameObject = [](const Value& self, const Value& ref) {
    auto r = ref.objectAs<Row>();
    return r && r->id() == self.objectAs<Row>()->id();
  };
  // The hook must receive the attribute's name, not its value. With price fixed at 3, a minimum of
  // 3 and a maximum of 9 make the three price checks below come out true, false and true.
  subject.aggregate = [](PredicateExpression::Kind kind, const std::string& key) {
    EXPECT_EQ(key, "price");
    return kind == PredicateExpression::Kind::Min ? Value(3) : Value(9);
  };
  EXPECT_TRUE(parse("SELF == %@", {rowRef(1)})->evaluate(subject));
  EXPECT_TRUE(parse("SELF = %@ AND %K = min(%@)", {rowRef(1), "price", "price"})->evaluate(subject));
  EXPECT_FALSE(parse("price == max(price)")->evaluate(subject));
  EXPECT_TRUE(parse("price < max(price)")->evaluate(subject));
}

// ---- SQLite and evaluate() agree --------------------------------------------------------------

// SQLite parses with a fixed stack: a run of NOTs and an AND inside an AND
// add no nesting to the SQL, and what would nest past the limit is refused
// with an error of its own instead of failing when the store prepares it.
TEST(PredicateSQL, NegationsAndLikeCompoundsDoNotNest) {
  // Pairs of NOT cancel, so three leave one. This is sound because a NULL comparison counts as
  // false, and negating that twice gives false again. An AND inside an AND joins its parent's
  // list. In the fourth case the NOTs go first, which lets the inner OR merge with the outer one;
  // in the last, a single NOT keeps its AND as a separate group.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NOT NOT price > 3", "t0.\"price\" > ?"},
      {"NOT NOT NOT price > 3", "NOT IFNULL(t0.\"price\" > ?, 0)"},
      {"price > 1 AND (count == 2 AND (active == 1 AND weight > 0))",
       "(t0.\"price\" > ? AND t0.\"count\" = ? AND t0.\"active\" = ? AND t0.\"weight\" > ?)"},
      {"NOT NOT (price > 1 OR count == 2) OR active == 1",
       "(t0.\"price\" > ? OR t0.\"count\" = ? OR t0.\"active\" = ?)"},
      {"price > 1 AND NOT (count == 2 AND active == 1)",
       "(t0.\"price\" > ? AND NOT IFNULL((t0.\"count\" = ? AND t0.\"active\" = ?), 0))"},
  };
  ProductSchema schema;
  for (const auto& [format, sql] : cases) {
    PredicatePtr p = parse(format);
    ASSERT_TRUE(p);
    auto fragment = pf::coredata::toSQL(*p, schema);
    ASSERT_TRUE(fragment) << format;
    EXPECT_EQ(fragment->sql, sql) << format;
  }
}

// Alternating NOT and OR `levels` deep around one comparison with an
// aggregate (the deepest SQL a level can hold).
std::string alternatingNesting(std::size_t levels) {
  std::string text = "price == max(price)";
  for (std::size_t i = 0; i < levels; ++i) {
    // Two levels give count == 1 OR NOT (price == max(price)). Alternating matters: NOT directly
    // on NOT would cancel and OR directly in OR would merge, so neither would add depth. The OR
    // text needs no parentheses of its own because the next NOT supplies them.
    text = i % 2 == 0 ? "NOT (" + text + ")" : "count == " + std::to_string(i) + " OR " + text;
  }
  return text;
}

TEST(PredicateSQL, NestingPastTheLimitIsRefusedWithAClearError) {
  ErrorPtr error;
  // The limit itself is still allowed and must leave the error untouched; one level more is
  // refused.
  EXPECT_TRUE(Predicate::withFormat(alternatingNesting(Predicate::kMaxNesting), {}, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(Predicate::withFormat(alternatingNesting(Predicate::kMaxNesting + 1), {}, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), kPredicateParseError);
  // The number is written out in the expected message, so changing kMaxNesting means changing this
  // text as well.
  EXPECT_NE(error->localizedDescription().find("nested more than 16 levels deep"), std::string::npos)
      << error->localizedDescription();

  // The same depth built in code is refused when compiled.
  PredicatePtr built = Predicate::equal("price", Value(1));
  // The loop runs up to and including the limit, so it wraps the comparison kMaxNesting + 1 times.
  // The builders accept this, which leaves the compiler as the place where the depth of such a
  // predicate is checked.
  for (std::size_t i = 0; i <= Predicate::kMaxNesting; ++i) {
    built = i % 2 == 0 ? Predicate::notOf(built)
                       : Predicate::orOf({Predicate::equal("count", Value(1)), built});
  }
  ProductSchema schema;
  EXPECT_FALSE(pf::coredata::toSQL(*built, schema, &error));
  ASSERT_NE(error, nullptr);
  // The error variable still held the parse error from above, so it is the different code that
  // shows the compiler set its own.
  EXPECT_EQ(error->code(), kPredicateUnsupportedError);
}

// Holds the same rows twice: in an in-memory SQLite table and as dictionaries keyed by row id.
// selectRows() compiles a predicate and lets SQLite choose, evaluateRows() asks the predicate
// about each dictionary, and both return row ids, so their results compare directly. GoogleTest
// builds a new fixture for each test, so tests do not see each other's data.
class PredicateAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec(kCreateProductsSQL);
    const Value nil;
    // Insertion order gives the row ids 1 to 6 that the expected sets refer to, so reordering or
    // inserting rows here shifts those sets. The data is picked for edge cases: "0123" beside
    // "123", a row of nothing but nil, a count of 0 and a negative one, and names holding wildcard
    // characters.
    addRow({"123", "Apple 50% off", 3.0, std::int64_t{3}, 0.1f, true, Date{1000}});
    addRow({"12", "a_b", 9.0, std::int64_t{9}, 1.5f, false, Date{2000}});
    addRow({"0123", "ABC", 5.0, std::int64_t{5}, nil, nil, nil});
    addRow({nil, nil, nil, nil, nil, nil, nil});
    addRow({"abc", "50 percent", 1.5, std::int64_t{0}, 2.5f, true, Date{3000}});
    addRow({"*", "x?[y]", 3.0, std::int64_t{-1}, 0.5f, false, Date{500}});
  }
  // GoogleTest runs this even when SetUp stopped early, and closing a null handle does nothing in
  // SQLite.
  void TearDown() override { sqlite3_close(db_); }

  void exec(const char* sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
  }

  // Values are stored as the object layer stores them: bools as integers,
  // floats widened, dates as seconds since the reference date.
  static void bind(sqlite3_stmt* stmt, int index, const Value& v) {
    // Table rows and predicate constants both go through this conversion, so equal values reach
    // SQLite in the same form. Comparisons would go wrong if one side were stored differently.
    switch (v.kind()) {
      case Value::Kind::Bool: sqlite3_bind_int(stmt, index, v.boolValue() ? 1 : 0); break;
      case Value::Kind::Int32:
      case Value::Kind::Int64:
      case Value::Kind::UInt64: sqlite3_bind_int64(stmt, index, v.integerValue()); break;
      case Value::Kind::Float: sqlite3_bind_double(stmt, index, static_cast<double>(v.floatValue())); break;
      case Value::Kind::Double: sqlite3_bind_double(stmt, index, v.doubleValue()); break;
      case Value::Kind::String:
        // The length is passed explicitly so that a NUL inside the text is kept; the cases with
        // "3\0" depend on it. SQLITE_TRANSIENT makes SQLite copy the bytes, so the value need not
        // outlive the call.
        sqlite3_bind_text(stmt, index, v.string().data(), static_cast<int>(v.string().size()),
                          SQLITE_TRANSIENT);
        break;
      case Value::Kind::Date: sqlite3_bind_double(stmt, index, v.date().sinceReferenceDate()); break;
      case Value::Kind::Nil:
      case Value::Kind::Null: sqlite3_bind_null(stmt, index); break;
      // Arrays, dictionaries and objects have no column form. One arriving here means that the
      // compiler let it through as a binding.
      default: FAIL() << "unexpected binding " << v.description();
    }
  }

  // Expects seven values in the column order of kProductColumns, with nil for an empty column.
  void addRow(std::vector<Value> values) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO products VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    Value row = Value::dictionary();
    for (int i = 0; i < 7; ++i) {
      // SQLite numbers parameters from 1, while the vector and the column names count from 0.
      bind(stmt, i + 1, values[i]);
      row.set(kProductColumns[i], values[i]);
    }
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    // The row id SQLite just assigned becomes the key of the dictionary, which ties the two copies
    // together. It has to be read before the next insert replaces it.
    rows_[sqlite3_last_insert_rowid(db_)] = row;
  }

  std::set<std::int64_t> selectRows(const Predicate& p) {
    ErrorPtr error;
    auto fragment = pf::coredata::toSQL(p, schema_, &error);
    EXPECT_TRUE(fragment) << (error ? error->localizedDescription() : "");
    // Fatal assertions need a function returning void, so this helper records the failure and
    // returns an empty set by hand.
    if (!fragment) return {};
    // The compiled fragment names its columns through t0, so the table has to carry that alias
    // here.
    std::string sql = "SELECT t0.rowid FROM \"products\" AS t0 WHERE " + fragment->sql;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    if (!stmt) return {};
    // SQLite treats an unbound parameter as NULL without complaint, so a mismatch between marks
    // and values would otherwise show up merely as missing rows.
    EXPECT_EQ(sqlite3_bind_parameter_count(stmt), static_cast<int>(fragment->bindings.size())) << sql;
    for (std::size_t i = 0; i < fragment->bindings.size(); ++i) {
      bind(stmt, static_cast<int>(i + 1), fragment->bindings[i]);
    }
    std::set<std::int64_t> ids;
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.insert(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return ids;
  }

  // Stands in for the min() and max() subqueries. Over the prices 3, 9, 5, nil, 1.5 and 3 it gives
  // 1.5 and 9. Values are compared as doubles, so it suits numeric attributes; if a key has no
  // values at all, the result is nil.
  Value aggregate(PredicateExpression::Kind kind, const std::string& key) const {
    Value best;
    for (const auto& [id, row] : rows_) {
      Value v = row.get(key);
      // SQL aggregates skip NULL, so nil is skipped here as well; otherwise the empty row could
      // become the minimum.
      if (v.isNilOrNull()) continue;
      bool better = best.isNil() || (kind == PredicateExpression::Kind::Min
                                         ? v.doubleValue() < best.doubleValue()
                                         : v.doubleValue() > best.doubleValue());
      if (better) best = v;
    }
    return best;
  }

  std::set<std::int64_t> evaluateRows(const Predicate& p) const {
    std::set<std::int64_t> ids;
    for (const auto& [id, row] : rows_) {
      PredicateEvaluation subject;
      // The subject is a new reference, not the object inside the predicate, so SELF can match
      // through sameObject alone, just as the SQL compares row ids.
      subject.self = rowRef(id);
      // A lambda cannot capture a structured binding before C++20, so the row gets an ordinary
      // reference first.
      const Value& values = row;
      subject.valueOf = [&values](const std::string& key) { return values.get(key); };
      subject.sameObject = [](const Value& self, const Value& ref) {
        auto r = ref.objectAs<Row>();
        return r && r->id() == self.objectAs<Row>()->id();
      };
      // The aggregate ranges over all stored rows and not just the current one, like the subquery
      // in the compiled SQL.
      subject.aggregate = [this](PredicateExpression::Kind kind, const std::string& key) {
        return aggregate(kind, key);
      };
      if (p.evaluate(subject)) ids.insert(id);
    }
    return ids;
  }

  sqlite3* db_ = nullptr;
  ProductSchema schema_;
  // Ordered by row id; filled by addRow() and read by the in-memory side.
  std::map<std::int64_t, Value> rows_;
};

TEST_F(PredicateAgreement, SqliteAndEvaluatePickTheSameRows) {
  // The expected rows are written out by hand, so they serve as a third opinion beside SQLite and
  // evaluate().
  struct Case {
    std::string format;
    std::vector<Value> args;
    std::set<std::int64_t> rows;
  };
  // Includes row 4, whose columns are all nil. Sets that list 1, 2, 3, 5 and 6 are those where nil
  // does not match.
  const std::set<std::int64_t> all = {1, 2, 3, 4, 5, 6};
  // Nil explains most surprising sets. NOT price > 3 includes row 4, since its comparison is
  // false, but price != max(price) leaves it out, because an aggregate comparison needs a value on
  // both sides. Text order goes by bytes: 'A' and '5' sort before 'B' and lower-case letters after
  // it, so productName < 'B' gives 1, 3 and 5. Row 99 does not exist and row 0 is no saved row, so
  // neither adds anything to an IN list.
  const std::vector<Case> cases = {
      // A number equals its decimal text in a text attribute, and only that text.
      {"productId == %@", {123}, {1}},
      {"productId == %@", {12.0}, {2}},
      {"productId != %@", {123}, {2, 3, 4, 5, 6}},
      {"productId IN %@", {Value::array({123, 12, 7})}, {1, 2}},
      // A text holding a number equals that number in a number attribute.
      {"count == %@", {"9"}, {2}},
      {"count <= %@", {"3"}, {1, 5, 6}},
      {"count == %@", {"abc"}, {}},
      {"count != %@", {"abc"}, all},
      {"count < %@", {"abc"}, {}},
      {"count == 0", {}, {5}},
      // Beyond SQLite's signed integers.
      {"count < %@", {std::uint64_t{18446744073709551615ull}}, {1, 2, 3, 5, 6}},
      // CONTAINS is literal ('%' and '_' match themselves) and case-sensitive.
      {"productName CONTAINS %@", {"50%"}, {1}},
      {"productName CONTAINS %@", {"%"}, {1}},
      // A NUL in the text is a character like any other (GLOB would stop at it).
      {"productId ENDSWITH[c] %@", {std::string("3\0", 2)}, {}},
      {"productId BEGINSWITH %@", {std::string("1\0", 2)}, {}},
      {"productName CONTAINS %@", {std::string("a\0", 2)}, {}},
      {"productName CONTAINS %@", {"_"}, {2}},
      {"productName CONTAINS %@", {"a"}, {2}},
      {"productName CONTAINS[c] %@", {"a"}, {1, 2, 3}},
      {"productName CONTAINS ''", {}, {1, 2, 3, 5, 6}},
      {"productName CONTAINS %@", {"?["}, {6}},
      {"productName BEGINSWITH 'x?'", {}, {6}},
      {"productName BEGINSWITH 'x*'", {}, {}},
      {"productName ENDSWITH '[y]'", {}, {6}},
      {"productName ENDSWITH 'off'", {}, {1}},
      {"productName ENDSWITH ''", {}, {1, 2, 3, 5, 6}},
      {"productName BEGINSWITH[c] 'abc'", {}, {3}},
      {"productName BEGINSWITH 'Apple 50% off and more'", {}, {}},
      {"productName ENDSWITH 'more Apple 50% off'", {}, {}},
      {"NOT productName CONTAINS 'a'", {}, {1, 3, 4, 5, 6}},
      // Text order is byte order.
      {"productName == 'abc'", {}, {}},
      {"productName ==[c] 'abc'", {}, {3}},
      {"productName < 'B'", {}, {1, 3, 5}},
      {"productName >[c] 'b'", {}, {6}},
      // nil.
      {"productName == nil", {}, {4}},
      {"productName != nil", {}, {1, 2, 3, 5, 6}},
      {"price < nil", {}, {}},
      {"NOT price > 3", {}, {1, 4, 5, 6}},
      {"NOT (price > 3 AND count > 0)", {}, {1, 4, 5, 6}},
      {"NOT (price > 3 OR count > 3)", {}, {1, 4, 5, 6}},
      {"active == nil OR NOT active == YES", {}, {2, 3, 4, 6}},
      // IN.
      {"count IN %@", {Value::array({3, "5", Value::null(), "x"})}, {1, 3}},
      {"count IN %@", {Value::array()}, {}},
      {"NOT count IN {}", {}, all},
      {"NOT count IN {3}", {}, {2, 3, 4, 5, 6}},
      {"productName IN[c] {'abc', 'A_B'}", {}, {2, 3}},
      // SELF.
      {"SELF IN %@", {Value::array({rowRef(1), rowRef(3), rowRef(99), rowRef(0)})}, {1, 3}},
      {"SELF == %@", {rowRef(2)}, {2}},
      {"SELF != %@", {rowRef(2)}, {1, 3, 4, 5, 6}},
      {"NOT SELF IN %@", {Value::array({rowRef(1)})}, {2, 3, 4, 5, 6}},
      // min() and max() over the whole entity.
      {"SELF = %@ AND %K = min(%@)", {rowRef(5), "price", "price"}, {5}},
      {"SELF = %@ AND %K = min(%@)", {rowRef(1), "price", "price"}, {}},
      {"price == max(price)", {}, {2}},
      {"price > min(price)", {}, {1, 2, 3, 6}},
      {"price != max(price)", {}, {1, 3, 5, 6}},
      {"NOT price == min(price)", {}, {1, 2, 3, 4, 6}},
      {"max(count) == 9", {}, all},
      {"min(count) > 0", {}, {}},
      // Floats, bools, dates.
      {"weight == 0.1", {}, {1}},
      {"weight == %@", {0.5f}, {6}},
      {"weight > 1", {}, {2, 5}},
      {"active == 0", {}, {2, 6}},
      {"active == 'yes'", {}, {1, 5}},
      {"active != 1", {}, {2, 3, 4, 6}},
      {"created > %@", {Date{900}}, {1, 2, 5}},
      {"created < %@", {Date{1000}}, {6}},
      // Compounds.
      {"price >= 3 AND price <= 5", {}, {1, 3, 6}},
      {"price > 2 AND (count == 3 OR active == YES)", {}, {1}},
      {"count == 9 OR price == 1.5 AND active == YES", {}, {2, 5}},
      {"TRUEPREDICATE", {}, all},
      {"FALSEPREDICATE", {}, {}},
  };
  for (const auto& c : cases) {
    PredicatePtr p = parse(c.format, c.args);
    if (!p) continue;
    std::set<std::int64_t> sql = selectRows(*p);
    std::set<std::int64_t> memory = evaluateRows(*p);
    // Agreement comes first, so a difference between the two engines is reported as such. The next
    // check then catches the case where both are wrong in the same way.
    EXPECT_EQ(sql, memory) << c.format;
    EXPECT_EQ(memory, c.rows) << c.format;
  }
}

// A run of NOTs as long as the parser takes ("!!!…FALSEPREDICATE"), and
// alternations as deep as it takes, compile to SQL that SQLite's parser
// accepts and that selects the rows the predicate's own evaluation does.
TEST_F(PredicateAgreement, DeepNegationsAndNestingAtTheLimitRun) {
  const std::set<std::int64_t> all = {1, 2, 3, 4, 5, 6};
  // Both parities are tried, near 20 and at the longest run. Each NOT flips the constant, so an
  // odd count selects all rows and an even count none: 21 gives six rows, 200 gives an empty set.
  for (std::size_t nots : {20, 21, 199, 200}) {
    PredicatePtr p = parse(std::string(nots, '!') + "FALSEPREDICATE");
    ASSERT_TRUE(p) << nots;
    EXPECT_EQ(selectRows(*p), nots % 2 ? all : std::set<std::int64_t>{}) << nots;
    EXPECT_EQ(evaluateRows(*p), nots % 2 ? all : std::set<std::int64_t>{}) << nots;
  }
  // Taking the last two depths covers both outermost forms: an odd number of levels ends with a
  // NOT, an even number with an OR. With a limit of 16, both predicates come down to row 1.
  for (std::size_t levels = Predicate::kMaxNesting - 1; levels <= Predicate::kMaxNesting; ++levels) {
    PredicatePtr p = parse(alternatingNesting(levels));
    ASSERT_TRUE(p);
    // The fixed rows are not spelled out here; what counts is that SQLite accepts SQL this deep
    // and agrees with evaluate(). If preparing failed, selectRows() would already have recorded
    // it.
    EXPECT_EQ(selectRows(*p), evaluateRows(*p)) << levels;
  }
}

}  // namespace
}  // namespace pf
