// The script side of a published native object: one natively made function
// per operation, converting the page's arguments and the operation's result.
#include <cmath>
#include <memory>

#include "platform/foundation/Mutex.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/internal/Engine.h"

namespace pf {

namespace {

// Converts one argument for a parameter of `kind`. A conversion that throws
// (a Symbol's ToString, an object whose valueOf throws) leaves the exception
// in *exception.
pf::Value convertArgument(JSContextRef ctx, const JSValue& arg, JSExportKind kind,
                          JSValueRef* exception) {
  // An empty handle stands for a missing argument, and the engine calls below need a real value.
  JSValueRef v = arg.ref() ? arg.ref() : JSValueMakeUndefined(ctx);
  switch (kind) {
    case JSExportKind::Text:
      if (JSValueIsUndefined(ctx, v) || JSValueIsNull(ctx, v)) return pf::Value();
      return pf::Value(jsc_internal::valueToUtf8(ctx, v, exception));
    // Integers of either width pass through the 32-bit wrap, so 4294967297 reaches even an int64
    // parameter as 1.
    case JSExportKind::Integer: return pf::Value(jsToInt32(JSValueToNumber(ctx, v, exception)));
    case JSExportKind::Number: return pf::Value(JSValueToNumber(ctx, v, exception));
    case JSExportKind::None: break;
  }
  return pf::Value();
}

struct CallObserver {
  pf::Mutex mutex;
  std::shared_ptr<const JSExportCallObserver> observer PF_GUARDED_BY(mutex);
};

CallObserver& callObserver() {
  // The holder is never deleted, so its mutex stays usable while other statics are destroyed at
  // exit.
  static CallObserver* o = new CallObserver();
  return *o;
}

// Hands out a shared copy taken under the lock. The caller then runs the observer unlocked, so an
// observer may replace itself without deadlock and stays alive until its call returns.
std::shared_ptr<const JSExportCallObserver> currentCallObserver() {
  CallObserver& o = callObserver();
  pf::MutexLock lock(o.mutex);
  return o.observer;
}

}  // namespace

void setJSExportCallObserver(JSExportCallObserver observer) {
  CallObserver& o = callObserver();
  // An empty function is stored as a null pointer, so the call path has one pointer to test.
  auto next = observer ? std::make_shared<const JSExportCallObserver>(std::move(observer)) : nullptr;
  pf::MutexLock lock(o.mutex);
  o.observer = std::move(next);
}

JSValue JSContext::makeExportObject(const JSExportObject& exports) {
  JSValue object = makeObject();
  for (const JSExportOperation& op : exports.operations()) {
    // The closure copies the operation, so the script function does not depend on the lifetime of
    // `exports`. The copy holds the native object weakly and does not keep it alive.
    auto call = [op](JSContext& context, const JSValue&,
                     const std::vector<JSValue>& args) -> JSValue {
      JSContextRef ctx = context.contextRef();
      std::vector<pf::Value> converted;
      converted.reserve(op.parameters.size());
      // The loop follows the declared parameters: missing arguments are filled in as undefined and
      // surplus ones are ignored.
      for (std::size_t i = 0; i < op.parameters.size(); ++i) {
        JSValueRef exception = nullptr;
        converted.push_back(
            convertArgument(ctx, i < args.size() ? args[i] : JSValue(), op.parameters[i], &exception));
        // The first failed conversion ends the call: later arguments are not converted, the
        // operation does not run and the observer hears nothing.
        if (exception) {
          context.throwException(jsc_internal::Access::wrap(context.contextRef(), exception,
                                                            context.weak_from_this()));
          return JSValue();
        }
      }
      std::optional<pf::Value> result = op.invoke(converted);
      if (auto observer = currentCallObserver()) (*observer)(op.scriptName, converted, result.value_or(pf::Value()));
      if (!result) return context.undefinedValue();  // the native object is gone
      switch (op.result) {
        case JSExportKind::Text:
          return result->isString() ? context.makeString(result->string())
                                    : context.undefinedValue();
        case JSExportKind::Integer:
        case JSExportKind::Number:
          // Script numbers are doubles, so an int64 result beyond 2^53 may lose its lowest digits.
          return result->isNumber() ? context.makeNumber(result->doubleValue())
                                    : context.undefinedValue();
        case JSExportKind::None: break;
      }
      return context.undefinedValue();
    };
    object.setProperty(op.scriptName, makeFunction(op.scriptName, std::move(call)));
  }
  return object;
}

}  // namespace pf
