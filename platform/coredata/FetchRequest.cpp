/*
 * Builds the expression nodes of a fetch and renders sort keys, expressions and whole requests as
 * text. A request's text includes that of its sort descriptors, and a function's text is put
 * together recursively from its arguments. The two entity setters keep description and name in
 * step.
 */
#include "platform/coredata/FetchRequest.h"

#include "platform/coredata/Predicate.h"
#include "platform/foundation/Text.h"

namespace pf {

std::string SortDescriptor::description() const {
  return "(" + key_ + ", " + (ascending_ ? "ascending" : "descending") + ", compare:)";
}

Expression::Expression(Kind kind, std::string keyPath, std::string function,
                       std::vector<ExpressionPtr> arguments)
    : kind_(kind),
      keyPath_(std::move(keyPath)),
      function_(std::move(function)),
      arguments_(std::move(arguments)) {}

ExpressionPtr Expression::forKeyPath(std::string keyPath) {
  return std::make_shared<const Expression>(Kind::KeyPath, std::move(keyPath), "",
                                            std::vector<ExpressionPtr>{});
}

ExpressionPtr Expression::forFunction(std::string function, std::vector<ExpressionPtr> arguments) {
  return std::make_shared<const Expression>(Kind::Function, "", std::move(function),
                                            std::move(arguments));
}

std::string Expression::description() const {
  switch (kind_) {
    case Kind::KeyPath:
      return keyPath_;
    case Kind::Function: {
      std::string s = function_;
      // "max" and "max:" both print as "max:(price)", while function_ keeps the spelling given.
      // The empty test comes first because back() on an empty string is undefined.
      if (s.empty() || s.back() != ':') s += ':';
      s += "(";
      for (std::size_t i = 0; i < arguments_.size(); ++i) {
        if (i) s += ", ";
        s += arguments_[i] ? arguments_[i]->description() : "nil";
      }
      return s + ")";
    }
  }
  return "";
}

void FetchRequest::setEntity(EntityDescriptionPtr entity) {
  entity_ = std::move(entity);
  // A null entity clears the description but leaves the earlier name in place.
  if (entity_) entityName_ = entity_->name();
}

void FetchRequest::setEntityName(std::string name) {
  // A description of another name is dropped, so the two can't disagree; one that matches is kept.
  // The comparison must precede the move below, which empties `name`.
  if (entity_ && entity_->name() != name) entity_.reset();
  entityName_ = std::move(name);
}

std::string FetchRequest::description() const {
  std::string sorts = "(";
  for (std::size_t i = 0; i < sortDescriptors_.size(); ++i) {
    if (i) sorts += ", ";
    sorts += sortDescriptors_[i].description();
  }
  sorts += ")";
  // With no predicate this prints "predicate: ((null))". Offset and batch size are left out.
  return text::format("<NSFetchRequest: %p> (entity: %s; predicate: (%s); sortDescriptors: %s; "
                      "limit: %llu; type: %u; )",
                      static_cast<const void*>(this), entityName_.c_str(),
                      predicate_ ? predicate_->predicateFormat().c_str() : "(null)",
                      sorts.c_str(), static_cast<unsigned long long>(fetchLimit_),
                      static_cast<unsigned>(resultType_));
}

}  // namespace pf
