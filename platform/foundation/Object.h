// pf::Object — base of every native object that a pf::Value can refer to
// (records, entities, SDK objects handed around as dynamic values).
#pragma once

#include <memory>
#include <string>

namespace pf {

namespace rt {
struct ClassInfo;
}

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;

  // The class name as the runtime knows it.
  virtual std::string className() const { return "NSObject"; }
  // Text form used in log lines: "<ClassName: 0x7f...>" unless overridden.
  virtual std::string description() const;
  // The registered field table of the object's class, if any.
  virtual const rt::ClassInfo* classInfo() const { return nullptr; }
};

}  // namespace pf
