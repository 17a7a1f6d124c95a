// The per-thread stack of current contexts and the image-context shorthands.
#include <atomic>
#include <vector>

#include "platform/graphics/BitmapContext.h"
#include "platform/foundation/NoDestructor.h"

namespace pf {

namespace {

struct Entry {
  BitmapContext* ctx;
  std::unique_ptr<BitmapContext> owned;  // set for contexts begun by beginImageContext
};

PF_THREAD_EXIT_DESTRUCTOR_BEGIN
thread_local std::vector<Entry> t_stack;
PF_THREAD_EXIT_DESTRUCTOR_END
std::atomic<double> g_screenScale{1.0};

}  // namespace

BitmapContext* currentContext() { return t_stack.empty() ? nullptr : t_stack.back().ctx; }

void pushContext(BitmapContext* ctx) {
  if (ctx) t_stack.push_back(Entry{ctx, nullptr});
}

void popContext() {
  // Only contexts pushed with pushContext; image contexts end with
  // endImageContext.
  if (!t_stack.empty() && !t_stack.back().owned) t_stack.pop_back();
}

void beginImageContext(Size size, bool opaque, double scale) {
  if (!(scale > 0)) scale = mainScreenScale();
  auto ctx = BitmapContext::createImageContext(size, opaque, scale);
  if (!ctx) return;
  BitmapContext* raw = ctx.get();
  t_stack.push_back(Entry{raw, std::move(ctx)});
}

ImagePtr imageFromCurrentImageContext() {
  if (t_stack.empty() || !t_stack.back().owned) return nullptr;
  return t_stack.back().ctx->makeImage();
}

void endImageContext() {
  if (!t_stack.empty() && t_stack.back().owned) t_stack.pop_back();
}

void setMainScreenScale(double scale) {
  if (scale > 0) g_screenScale.store(scale);
}

double mainScreenScale() { return g_screenScale.load(); }

}  // namespace pf
