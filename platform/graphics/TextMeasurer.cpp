/*
 * Keeps the process-wide text measurer behind one lock and implements the measurer that sizes text
 * by counting characters. Both free functions fetch the measurer through current(), which builds
 * the Pango one on demand, and then measure with the lock already released. The fixed-width
 * measurer turns text into a list of line lengths, cuts that list to the line limit, and derives
 * the size from what remains.
 */
#include "platform/graphics/TextMeasurer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Text.h"

namespace pf {

namespace {

Mutex g_mu;
// Allocated on the heap and never freed, so code still measuring during process exit does not meet
// a destroyed pointer.
std::shared_ptr<TextMeasurer>& g_measurer PF_GUARDED_BY(g_mu) = *new std::shared_ptr<TextMeasurer>();

}  // namespace

TextMeasurer& TextMeasurer::current() {
  pf::MutexLock lock(g_mu);
  if (!g_measurer) g_measurer = std::make_shared<PangoTextMeasurer>();
  // Installed measurers live for the rest of the process once handed out, so
  // a reference taken here never dangles (install() keeps the old ones).
  return *g_measurer;
}

void TextMeasurer::install(std::shared_ptr<TextMeasurer> measurer) {
  static auto& retired = *new std::vector<std::shared_ptr<TextMeasurer>>();
  pf::MutexLock lock(g_mu);
  if (g_measurer) retired.push_back(g_measurer);
  // Null leaves the slot empty, and the next current() call then builds a new Pango measurer.
  g_measurer = std::move(measurer);
}

Size FixedWidthTextMeasurer::measure(std::string_view text, const TextAttributes& attrs, Size constraint,
                                     std::uint32_t options) {
  if (text.empty()) return {};
  const bool fragment = options & StringDrawing::UsesLineFragmentOrigin;
  const double width = fragment && constraint.width > 0 ? constraint.width : 0;
  // At least one character fits per line, or the cutting loop below could not advance. The 1e-9
  // absorbs division error: 0.3 / 0.1 comes out just under 3 and would otherwise floor to 2.
  const std::size_t maxChars =
      width > 0 && charWidth_ > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(width / charWidth_ + 1e-9)))
                                  : 0;
  // Line lengths in UTF-16 units.
  std::vector<std::size_t> lines;
  std::size_t start = 0;
  const std::string s(text);
  while (true) {
    const std::size_t nl = s.find('\n', start);
    const std::string para = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (maxChars == 0 || attrs.numberOfLines == 1) {
      lines.push_back(text::utf16Length(para));
    } else {
      // Greedy word wrap; a word longer than a line is cut.
      std::size_t cur = 0;
      bool any = false;
      std::size_t pos = 0;
      while (pos <= para.size()) {
        std::size_t sp = para.find(' ', pos);
        const std::string word = para.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
        std::size_t len = text::utf16Length(word);
        const std::size_t need = cur == 0 ? len : cur + 1 + len;
        if (need <= maxChars) {
          cur = need;
        } else {
          // With maxChars 5, "ab cdefghi" gives lines of 2, 5 and 2: "ab" is closed, five units
          // are cut off the long word, and the last two stay open for following words. A long
          // first word adds no blank line before it.
          if (any || cur > 0) lines.push_back(cur);
          while (len > maxChars) {
            lines.push_back(maxChars);
            len -= maxChars;
          }
          cur = len;
        }
        any = true;
        if (sp == std::string::npos) break;
        pos = sp + 1;
      }
      lines.push_back(cur);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::size_t limit = attrs.numberOfLines > 0 ? static_cast<std::size_t>(attrs.numberOfLines) : 0;
  if (fragment && (options & StringDrawing::TruncatesLastVisibleLine) && constraint.height > 0 && lineHeight_ > 0) {
    const std::size_t fit =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(constraint.height / lineHeight_ + 1e-9)));
    // The tighter limit wins: numberOfLines 3 with height 50 and line height 20 leaves 2 lines.
    limit = limit > 0 ? std::min(limit, fit) : fit;
  }
  // Cut before the longest line is sought, so dropped lines do not widen the result.
  if (limit > 0 && lines.size() > limit) lines.resize(limit);
  std::size_t longest = 0;
  for (std::size_t n : lines) longest = std::max(longest, n);
  double w = static_cast<double>(longest) * charWidth_;
  // A line can still exceed the width when numberOfLines is 1, which skips wrapping, or when a
  // single character is wider than the constraint.
  if (width > 0) w = std::min(w, width);
  return Size(w, static_cast<double>(lines.size()) * lineHeight_);
}

Size measureText(std::string_view text, const TextAttributes& attrs) {
  return TextMeasurer::current().measure(text, attrs, Size(), 0);
}

Rect boundingRectForText(std::string_view text, Size constraint, std::uint32_t options, const TextAttributes& attrs) {
  return Rect(Point(), TextMeasurer::current().measure(text, attrs, constraint, options));
}

}  // namespace pf
