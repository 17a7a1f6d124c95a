// Attribute texts, key paths and associated values of the object runtime.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/runtime/Runtime.h"

namespace pf::rt {
namespace {

class Leaf : public pf::Object {
  PF_CLASS(Leaf, pf::Object)
 public:
  Value name;
  Value blob;
  bool on = false;
};

class Node : public pf::Object {
  PF_CLASS(Node, pf::Object)
 public:
  Value leaf;
  Value map;
  Value anything;
};

}  // namespace

PF_FIELDS(Leaf, PF_FIELD(name, Text), PF_FIELD(blob, Data), PF_FIELD(on, Bool))
PF_FIELDS(Node, PF_RECORD_FIELD(leaf, Leaf), PF_FIELD(map, Dict), PF_FIELD(anything, Object))

namespace {

TEST(Reflection, AttributeTexts) {
  const ClassInfo& leaf = Leaf::classInfoStatic();
  EXPECT_EQ(leaf.ownField("name")->attributes(), "T@\"NSString\",&,N,V_name");
  EXPECT_EQ(leaf.ownField("blob")->attributes(), "T@\"NSData\",&,N,V_blob");
  EXPECT_EQ(leaf.ownField("blob")->kind, FieldKind::Data);
  EXPECT_EQ(leaf.ownField("on")->attributes(), "TB,N,V_on");
  const ClassInfo& node = Node::classInfoStatic();
  EXPECT_EQ(node.ownField("leaf")->attributes(), "T@\"Leaf\",&,N,V_leaf");
  EXPECT_EQ(node.ownField("anything")->attributes(), "T@,&,N,V_anything");
}

TEST(Reflection, KeyPaths) {
  auto leaf = std::make_shared<Leaf>();
  leaf->name = "n";
  Node node;
  node.leaf = Value(std::shared_ptr<pf::Object>(leaf));
  node.map = Value::dictionary({{"a", Value::dictionary({{"b", 2}})}});
  EXPECT_EQ(valueForKeyPath(node, "leaf.name"), Value("n"));
  EXPECT_EQ(valueForKeyPath(node, "map.a.b"), Value(2));
  EXPECT_EQ(valueForKeyPath(node, "map"), node.map);
  EXPECT_TRUE(valueForKeyPath(node, "map.missing.b").isNil());
  EXPECT_TRUE(valueForKeyPath(node, "leaf.name.more").isNil());
  EXPECT_TRUE(valueForKeyPath(node, "nothing.at.all").isNil());
  EXPECT_TRUE(valueForKeyPath(node, "").isNil());
}

TEST(Reflection, AssociatedValuesBelongToOneObject) {
  Leaf a, b;
  EXPECT_TRUE(associatedValue(a, "k").isNil());
  setAssociatedValue(a, "k", Value("v"));
  EXPECT_EQ(associatedValue(a, "k"), Value("v"));
  EXPECT_TRUE(associatedValue(b, "k").isNil());
  Leaf copy = a;
  EXPECT_TRUE(associatedValue(copy, "k").isNil()) << "a copy starts without them";
  setAssociatedValue(a, "k", Value());
  EXPECT_TRUE(associatedValue(a, "k").isNil());

  // Made once, whoever asks first.
  Leaf shared;
  std::vector<std::shared_ptr<pf::Dictionary>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      seen[i] = associatedValue(shared, "map", [] { return Value::dictionary(); }).dictionaryRef();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& d : seen) EXPECT_EQ(d, seen[0]);
}

TEST(Reflection, AssociatedValuesDieWithTheirObject) {
  std::weak_ptr<pf::Object> watched;
  {
    Leaf owner;
    auto held = std::make_shared<Leaf>();
    watched = held;
    setAssociatedValue(owner, "held", Value(std::shared_ptr<pf::Object>(held)));
  }
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace pf::rt
