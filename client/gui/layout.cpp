// The retained layer itself. Sections: frame requests; Painter; Object;
// InputRouter; containers; leaves; icon textures; own layouts.
#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "client/gui/widgets.h"

// Embedded PNG bytes and their lengths; logoImage and appIconImage hand them to PngImage.
extern const unsigned char zv_logo_png[];
extern const std::size_t zv_logo_png_size;
extern const unsigned char zv_icon_png[];
extern const std::size_t zv_icon_png_size;

namespace zv::gui {

// ---- frame requests -------------------------------------------------------
namespace {
// Starts true so that the first takeFrameRequest returns true and the first frame is drawn.
std::atomic<bool> gFrameWanted{true};
std::mutex gWakerMu;
// Read and replaced only under gWakerMu.
std::function<void()> gWaker;

// Converts layout units to pixels for ImGui draw calls by multiplying by the display scale.
ImVec2 iv(Vec2 v, float s) { return ImVec2(v.x * s, v.y * s); }
Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }

// The overlap of two rects. Width and height are clamped at zero when the rects do not meet: x
// spans 0..10 and 20..30 give a rect at x 20 with width 0.
Rect intersect(Rect a, Rect b) {
  float x0 = std::max(a.pos.x, b.pos.x), y0 = std::max(a.pos.y, b.pos.y);
  float x1 = std::min(a.pos.x + a.size.x, b.pos.x + b.size.x);
  float y1 = std::min(a.pos.y + a.size.y, b.pos.y + b.size.y);
  return {{x0, y0}, {std::max(0.f, x1 - x0), std::max(0.f, y1 - y0)}};
}
}  // namespace

void requestFrame() {
  gFrameWanted.store(true);
  // The waker runs under the lock so that once setFrameWaker({}) returns no
  // animation task can still be inside it while the window goes away.
  std::lock_guard lock(gWakerMu);
  if (gWaker) gWaker();
}

void setFrameWaker(std::function<void()> waker) {
  std::lock_guard lock(gWakerMu);
  gWaker = std::move(waker);
}

// Returns whether any request arrived since the last call and clears the flag in the same atomic
// step, so a request made during a frame leads to one more frame.
bool takeFrameRequest() { return gFrameWanted.exchange(false); }

// ---- Painter ------------------------------------------------------------

void Painter::pushClip(Rect r) {
  // Clips nest: each new clip is intersected with the current one, so a child never draws outside
  // an ancestor's clip.
  Rect c = intersect(clip(), r);
  clips_.push_back(c);
  list_->PushClipRect(iv(c.pos, scale_), iv(add(c.pos, c.size), scale_), true);
}

void Painter::popClip() {
  // A pop with nothing pushed is ignored and leaves ImGui's clip stack untouched.
  if (clips_.empty()) return;
  clips_.pop_back();
  list_->PopClipRect();
}

// Tap and scroll regions are clipped as well, so content scrolled out of a VScroll cannot be hit.
void Painter::addTap(const std::shared_ptr<Object>& obj, Rect r) { taps_.push_back({obj, intersect(clip(), r)}); }
void Painter::addScroll(const std::shared_ptr<Object>& obj, Rect r) { scrolls_.push_back({obj, intersect(clip(), r)}); }

// ---- Object ----------------------------------------------------------------

void Object::Show() {
  visible_ = true;
  requestFrame();
}
void Object::Hide() {
  visible_ = false;
  requestFrame();
}
void Object::Refresh() {
  // Lays out again at the current size, so changed children or text are placed before the next
  // paint.
  Layout(size_);
  requestFrame();
}

// ---- InputRouter ---------------------------------------------------------

void InputRouter::route(const Painter& painted, const ImGuiIO& io, float scale) {
  // ImGui reports an unknown mouse position as a huge negative value; the pointer is then parked
  // far off-screen so that no rect contains it.
  Vec2 pointer{-1e9f, -1e9f};
  if (io.MousePos.x > -1e30f) pointer = {io.MousePos.x / scale, io.MousePos.y / scale};
  routePointer(painted, pointer, io.MouseClicked[0], io.MouseReleased[0], io.MouseWheel);
  if (cursor() == Cursor::PointingHand) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void InputRouter::routePointer(const Painter& painted, Vec2 pointer, bool pressed, bool released, float wheel) {
  std::shared_ptr<Object> top;
  // The last place painted is the topmost.
  for (auto it = painted.taps().rbegin(); it != painted.taps().rend(); ++it) {
    if (it->rect.contains(pointer)) {
      // A rect whose object has already expired is skipped, and the search goes on to the rect
      // below it.
      top = it->obj.lock();
      if (top) break;
    }
  }
  auto old = hovered_.lock();
  // On a hover change the old object gets MouseOut before the new one gets MouseIn, and a frame is
  // requested so the new look is drawn.
  if (old != top) {
    if (auto t = std::dynamic_pointer_cast<Tappable>(old)) t->MouseOut();
    if (auto t = std::dynamic_pointer_cast<Tappable>(top)) t->MouseIn();
    hovered_ = top;
    requestFrame();
  }
  // The press target is remembered, and a tap fires only when the release happens over the same
  // object, so dragging off an object before release sends no tap.
  if (pressed) pressedOn_ = top;
  if (released) {
    auto down = pressedOn_.lock();
    pressedOn_.reset();
    if (down && down == top)
      if (auto t = std::dynamic_pointer_cast<Tappable>(top)) t->Tapped();
  }
  if (wheel != 0) {
    for (auto it = painted.scrolls().rbegin(); it != painted.scrolls().rend(); ++it) {
      if (!it->rect.contains(pointer)) continue;
      if (auto s = std::dynamic_pointer_cast<VScroll>(it->obj.lock())) {
        // The wheel goes to the topmost VScroll under the pointer. One wheel step moves 48 units,
        // and a positive wheel value scrolls toward the top.
        s->scrollBy(-wheel * 48);
        break;
      }
    }
  }
}

Cursor InputRouter::cursor() const {
  // The hovered object's own cursor when it is Tappable; the arrow otherwise.
  if (auto t = std::dynamic_pointer_cast<Tappable>(hovered_.lock())) return t->cursor();
  return Cursor::Arrow;
}

// ---- containers ----------------------------------------------------------

void Container::Add(ObjectPtr o) {
  children_.push_back(std::move(o));
  requestFrame();
}
void Container::Remove(const ObjectPtr& o) {
  // Removes every occurrence of o, not just the first.
  children_.erase(std::remove(children_.begin(), children_.end(), o), children_.end());
  requestFrame();
}
void Container::RemoveAll() {
  children_.clear();
  requestFrame();
}
void Container::SetObjects(std::vector<ObjectPtr> objs) {
  children_ = std::move(objs);
  requestFrame();
}
void Container::paint(Painter& p, Vec2 origin) {
  Vec2 at = add(origin, pos_);
  // Children paint relative to this container's position; null and hidden children are skipped.
  for (auto& c : children_)
    if (c && c->Visible()) c->paint(p, at);
}

namespace {
float padding() { return zvTheme::size("padding"); }
}  // namespace

// Sums along the main axis, takes the maximum across it, and adds padding between visible
// children: vertical children 20 and 30 high with padding 8 give a height of 58.
Vec2 Box::MinSize() {
  Vec2 m;
  int n = 0;
  for (auto& c : children_) {
    if (!c->Visible()) continue;
    Vec2 s = c->MinSize();
    if (vertical_) {
      m.y += s.y;
      m.x = std::max(m.x, s.x);
    } else {
      m.x += s.x;
      m.y = std::max(m.y, s.y);
    }
    ++n;
  }
  if (n > 1) (vertical_ ? m.y : m.x) += padding() * (n - 1);
  return m;
}

// Each non-spacer child gets its minimum length along the axis and the full cross size, and the
// leftover is split evenly among the Spacers. For example, height 200 with children 40 and 60, one
// spacer and padding 8 gives used 116, so the spacer gets 84. With no spacers the leftover stays
// empty at the end.
void Box::Layout(Vec2 size) {
  std::vector<Object*> vis;
  int spacers = 0;
  float used = 0;
  for (auto& c : children_) {
    if (!c->Visible()) continue;
    vis.push_back(c.get());
    if (dynamic_cast<Spacer*>(c.get())) {
      ++spacers;
    } else {
      Vec2 s = c->MinSize();
      used += vertical_ ? s.y : s.x;
    }
  }
  if (vis.size() > 1) used += padding() * (vis.size() - 1);
  // Never negative: when the children need more than the size, spacers get zero and the other
  // children keep their minimums past the end.
  float extra = std::max(0.f, (vertical_ ? size.y : size.x) - used);
  float each = spacers ? extra / spacers : 0;
  float at = 0;
  for (Object* c : vis) {
    float len = dynamic_cast<Spacer*>(c) ? each : (vertical_ ? c->MinSize().y : c->MinSize().x);
    if (vertical_) {
      c->Move({0, at});
      c->Resize({size.x, len});
    } else {
      c->Move({at, 0});
      c->Resize({len, size.y});
    }
    // Padding follows every child, spacers included, which matches the padding counted in used.
    at += len + padding();
  }
}

namespace {

// The smallest size that holds each visible child on its own.
template <class Children>
Vec2 largestMinSize(const Children& children) {
  Vec2 m;
  for (auto& c : children) {
    if (!c->Visible()) continue;
    Vec2 s = c->MinSize();
    m = {std::max(m.x, s.x), std::max(m.y, s.y)};
  }
  return m;
}

}  // namespace

// Every child, hidden ones included, is laid out over the whole area, so later children paint over
// earlier ones.
Vec2 Stack::MinSize() { return largestMinSize(children_); }
void Stack::Layout(Vec2 size) {
  for (auto& c : children_) {
    c->Move({});
    c->Resize(size);
  }
}

Vec2 Center::MinSize() { return largestMinSize(children_); }
// Each child gets its minimum size capped to the area and is centred, floored to whole units: a
// minimum of 30 in a width of 101 lands at x 35.
void Center::Layout(Vec2 size) {
  for (auto& c : children_) {
    Vec2 s = c->MinSize();
    s = {std::min(s.x, size.x), std::min(s.y, size.y)};
    c->Move({std::floor((size.x - s.x) / 2), std::floor((size.y - s.y) / 2)});
    c->Resize(s);
  }
}

// Every child gets exactly cell_, centred in the area. The offset goes negative when the area is
// smaller than the cell.
void FixedCell::Layout(Vec2 size) {
  for (auto& c : children_) {
    c->Move({std::floor((size.x - cell_.x) / 2), std::floor((size.y - cell_.y) / 2)});
    c->Resize(cell_);
  }
}

Border::Border(ObjectPtr top, ObjectPtr bottom, ObjectPtr left, ObjectPtr right, ObjectPtr center)
    : top_(std::move(top)), bottom_(std::move(bottom)), left_(std::move(left)), right_(std::move(right)),
      center_(std::move(center)) {
  // The centre goes into children_ first, so the edges paint over it.
  for (auto* o : {&center_, &top_, &bottom_, &left_, &right_})
    if (*o) children_.push_back(*o);
}

namespace {
bool shown(const ObjectPtr& o) { return o && o->Visible(); }
}  // namespace

// Width is left and right, each plus padding, then the centre; height is the tallest of those. Top
// and bottom each add their height plus padding and widen the result to their own width.
Vec2 Border::MinSize() {
  const float pd = padding();
  Vec2 mid;
  auto addSide = [&](const ObjectPtr& o) {
    if (!shown(o)) return;
    Vec2 s = o->MinSize();
    mid.x += s.x + pd;
    mid.y = std::max(mid.y, s.y);
  };
  addSide(left_);
  addSide(right_);
  if (shown(center_)) {
    Vec2 s = center_->MinSize();
    mid.x += s.x;
    mid.y = std::max(mid.y, s.y);
  }
  Vec2 m = mid;
  for (auto* o : {&top_, &bottom_}) {
    if (!shown(*o)) continue;
    Vec2 s = (*o)->MinSize();
    m.x = std::max(m.x, s.x);
    m.y += s.y + pd;
  }
  return m;
}

// Top and bottom take their minimum height at full width. Left and right take their minimum width
// over the middle band between them, and the centre gets what remains. Padding separates each edge
// from the centre.
void Border::Layout(Vec2 size) {
  const float pd = padding();
  float top = 0, bottom = size.y, left = 0, right = size.x;
  if (shown(top_)) {
    float h = top_->MinSize().y;
    top_->Move({0, 0});
    top_->Resize({size.x, h});
    top = h + pd;
  }
  if (shown(bottom_)) {
    float h = bottom_->MinSize().y;
    bottom_->Move({0, size.y - h});
    bottom_->Resize({size.x, h});
    bottom = size.y - h - pd;
  }
  // Clamped so that an area shorter than top plus bottom gives the sides zero height.
  float midH = std::max(0.f, bottom - top);
  if (shown(left_)) {
    float w = left_->MinSize().x;
    left_->Move({0, top});
    left_->Resize({w, midH});
    left = w + pd;
  }
  if (shown(right_)) {
    float w = right_->MinSize().x;
    right_->Move({size.x - w, top});
    right_->Resize({w, midH});
    right = size.x - w - pd;
  }
  if (shown(center_)) {
    center_->Move({left, top});
    center_->Resize({std::max(0.f, right - left), midH});
  }
}

// A fixed minimum height of 32, since the content scrolls; the width follows the widest visible
// child.
Vec2 VScroll::MinSize() {
  float w = 0;
  for (auto& c : children_)
    if (c->Visible()) w = std::max(w, c->MinSize().x);
  return {w, 32};
}

// Content height is the tallest visible child. Each child is made at least as tall as the viewport
// and moved up by the offset.
void VScroll::Layout(Vec2 size) {
  contentHeight_ = 0;
  for (auto& c : children_) {
    if (!c->Visible()) continue;
    contentHeight_ = std::max(contentHeight_, c->MinSize().y);
  }
  // Re-clamped so that shrinking content or a taller viewport never leaves empty space at the
  // bottom: content 500 in a viewport of 200 allows offsets 0..300.
  offset_ = std::clamp(offset_, 0.f, std::max(0.f, contentHeight_ - size.y));
  for (auto& c : children_) {
    c->Move({0, -offset_});
    c->Resize({size.x, std::max(size.y, contentHeight_)});
  }
}

void VScroll::scrollBy(float dy) {
  // Clamped the same way as in Layout, then laid out again so the children move.
  offset_ = std::clamp(offset_ + dy, 0.f, std::max(0.f, contentHeight_ - size_.y));
  Layout(size_);
  requestFrame();
}

void VScroll::ScrollToTop() {
  offset_ = 0;
  Layout(size_);
  requestFrame();
}

void VScroll::paint(Painter& p, Vec2 origin) {
  Vec2 at = add(origin, pos_);
  Rect area{at, size_};
  // Registered before the children, so a nested scroll area registers later and is found first by
  // InputRouter's backward search.
  p.addScroll(shared_from_this(), area);
  p.pushClip(area);
  Container::paint(p, origin);
  p.popClip();
  // The bar shows only when the content exceeds the viewport by more than half a unit. Its length
  // is viewport squared over content, at least 24: viewport 200 and content 800 give 50. Its top
  // travels the free track in proportion to offset over the maximum offset.
  if (contentHeight_ > size_.y + 0.5f) {
    const float s = p.scale();
    const float barW = zvTheme::size("scrollBarSmall");
    const float len = std::max(24.f, size_.y * size_.y / contentHeight_);
    const float y = at.y + (size_.y - len) * (offset_ / (contentHeight_ - size_.y));
    const float x = at.x + size_.x - barW - 2;
    p.list()->AddRectFilled(ImVec2(x * s, y * s), ImVec2((x + barW) * s, (y + len) * s),
                            zvTheme::color("scrollBar")->packed(), barW * s / 2);
  }
}

// ---- leaves ---------------------------------------------------------------

void RectObj::paint(Painter& p, Vec2 origin) {
  const float s = p.scale();
  Vec2 a = add(origin, pos_);
  ImVec2 p0 = iv(a, s), p1 = iv(add(a, size_), s);
  // A circle uses half the shorter side as its radius; otherwise the radius is capped there so
  // opposite corners never overlap.
  float r = circle ? std::min(size_.x, size_.y) / 2 : std::min(radius, std::min(size_.x, size_.y) / 2);
  if (fill.a) p.list()->AddRectFilled(p0, p1, fill.packed(), r * s);
  if (stroke.a && strokeWidth > 0) {
    // The outline is centred on the box edge inset by half its width so it
    // stays inside the box like the fill.
    float h = strokeWidth / 2;
    p.list()->AddRect(ImVec2(p0.x + h * s, p0.y + h * s), ImVec2(p1.x - h * s, p1.y - h * s), stroke.packed(),
                      std::max(0.f, r - h) * s, 0, strokeWidth * s);
  }
}

// start takes the two left corners and end the two right ones, in ImGui's top-left, top-right,
// bottom-right, bottom-left order.
void HGradient::paint(Painter& p, Vec2 origin) {
  const float s = p.scale();
  Vec2 a = add(origin, pos_);
  p.list()->AddRectFilledMultiColor(iv(a, s), iv(add(a, size_), s), start.packed(), end.packed(), end.packed(),
                                    start.packed());
}

// Draws a fan of 64 triangles from a centre at full colour to an elliptical rim at zero alpha, and
// ImGui interpolates the fade between them. The font atlas white pixel is the texture coordinate,
// so the texture leaves the colour untouched.
void RadialGlow::paint(Painter& p, Vec2 origin) {
  const float s = p.scale();
  Vec2 a = add(origin, pos_);
  const float cx = (a.x + size_.x / 2) * s, cy = (a.y + size_.y / 2) * s;
  const float rx = size_.x / 2 * s, ry = size_.y / 2 * s;
  constexpr int kSeg = 64;
  ImDrawList* dl = p.list();
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  const ImU32 inner = col.packed(), outer = col.withAlpha(0).packed();
  // Reserves 3 indices per segment and one centre vertex plus one rim vertex per segment before
  // they are written.
  dl->PrimReserve(kSeg * 3, kSeg + 1);
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  dl->PrimWriteVtx(ImVec2(cx, cy), uv, inner);
  for (int k = 0; k < kSeg; ++k) {
    float t = 2 * 3.14159265f * k / kSeg;
    dl->PrimWriteVtx(ImVec2(cx + rx * std::cos(t), cy + ry * std::sin(t)), uv, outer);
  }
  for (int k = 0; k < kSeg; ++k) {
    dl->PrimWriteIdx(base);
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1 + k));
    // The modulo joins the last triangle back to the first rim vertex.
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1 + (k + 1) % kSeg));
  }
}

void Text::SetText(std::string t) {
  text_ = std::move(t);
  requestFrame();
}
void Text::SetColor(NRGBA c) {
  col_ = c;
  requestFrame();
}
Vec2 Text::MinSize() {
  TextSize t = measureText(text_, textSize_, style_);
  return {t.w, t.h};
}
void Text::paint(Painter& p, Vec2 origin) {
  ImFont* f = zvTheme::font(style_, textSize_);
  if (!f || text_.empty()) return;
  const float s = p.scale();
  Vec2 m = MinSize();
  Vec2 a = add(origin, pos_);
  float x = a.x;
  // Aligned horizontally within the laid-out width; vertically centred, but never placed above the
  // top.
  if (align == Align::Center) x += (size_.x - m.x) / 2;
  if (align == Align::Trailing) x += size_.x - m.x;
  float y = a.y + std::max(0.f, (size_.y - m.y) / 2);
  // Rounded to whole pixels so glyphs start on the pixel grid.
  p.list()->AddText(f, textSize_ * s, ImVec2(std::round(x * s), std::round(y * s)), col_.packed(), text_.data(),
                    text_.data() + text_.size());
}

// Splits at '\n' into paragraphs, then packs space-separated words greedily while measureText fits
// the width. Runs of spaces collapse to one, and an empty paragraph yields one empty line, so
// blank lines survive.
std::vector<std::string> wrapLines(std::string_view text, float width, float size, TextStyle style) {
  std::vector<std::string> out;
  auto fits = [&](std::string_view s) { return measureText(s, size, style).w <= width; };
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view para = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string line;
    size_t i = 0;
    bool any = false;
    while (i < para.size()) {
      size_t j = para.find(' ', i);
      std::string_view word = para.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
      i = j == std::string_view::npos ? para.size() : j + 1;
      if (word.empty()) continue;
      std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
      if (fits(candidate)) {
        line = std::move(candidate);
        continue;
      }
      if (!line.empty()) {
        out.push_back(std::move(line));
        any = true;
        line.clear();
      }
      // A word wider than the line is cut between UTF-8 characters.
      std::string w(word);
      // Repeatedly cuts off the longest prefix that fits, ending on a UTF-8 character boundary and
      // keeping at least one character, then starts the next line with the rest. A single
      // character wider than the line is kept whole.
      while (!fits(w)) {
        size_t cut = 0, k = 0;
        while (k < w.size()) {
          size_t next = k + 1;
          while (next < w.size() && (static_cast<unsigned char>(w[next]) & 0xC0) == 0x80) ++next;
          if (!fits(std::string_view(w).substr(0, next)) && cut > 0) break;
          cut = next;
          k = next;
        }
        if (cut == 0 || cut >= w.size()) break;
        out.push_back(w.substr(0, cut));
        any = true;
        w = w.substr(cut);
      }
      line = std::move(w);
    }
    // Pushes the last line, or an empty one when the paragraph produced no line at all.
    if (!line.empty() || !any) out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

void WrapLabel::SetText(std::string t) {
  text_ = std::move(t);
  // -1 never equals a width, so the next rewrap always runs.
  wrappedAt_ = -1;
  requestFrame();
}

// The line pitch is the height of "Ay" plus 2 units, which takes in both ascender and descender.
float WrapLabel::lineHeight() const { return measureText("Ay", textSize_, style_).h + 2; }

// Cached by width: a layout at an unchanged width reuses lines_. Each line stores its x offset for
// alignment, floored at 0 when the line is wider than the label.
void WrapLabel::rewrap(float width) {
  if (width == wrappedAt_) return;
  wrappedAt_ = width;
  lines_.clear();
  for (auto& l : wrapLines(text_, std::max(1.f, width), textSize_, style_)) {
    float w = measureText(l, textSize_, style_).w;
    float x = align == Align::Center ? (width - w) / 2 : align == Align::Trailing ? width - w : 0;
    lines_.push_back({std::move(l), std::max(0.f, x)});
  }
}

Vec2 WrapLabel::MinSize() {
  // Before the first layout the label assumes a comfortable reading width.
  if (wrappedAt_ < 0) rewrap(400);
  // Height follows the current wrap, but width is at most 50 units, so a parent may make the label
  // narrow and it wraps to fit.
  float h = lines_.empty() ? 0 : lines_.size() * lineHeight();
  return {std::min(50.f, measureText(text_, textSize_, style_).w), h};
}

void WrapLabel::Layout(Vec2 size) {
  // A change in line count changes the label's height, so a new frame gives the parent a chance to
  // lay out again.
  float before = lines_.size();
  rewrap(size.x);
  if (before != lines_.size()) requestFrame();  // the parent must make room
}

void WrapLabel::paint(Painter& p, Vec2 origin) {
  ImFont* f = zvTheme::font(style_, textSize_);
  if (!f) return;
  const float s = p.scale();
  Vec2 a = add(origin, pos_);
  float y = a.y, lh = lineHeight();
  for (auto& l : lines_) {
    p.list()->AddText(f, textSize_ * s, ImVec2(std::round((a.x + l.x) * s), std::round(y * s)), col_.packed(),
                      l.text.data(), l.text.data() + l.text.size());
    y += lh;
  }
}

// ---- icon textures ----------------------------------------------------------
namespace {
TextureUploader gUploader;
TextureReleaser gReleaser;
// Icon textures keyed by name and pixel size; a null value records a rasterisation or upload that
// produced nothing.
std::map<std::pair<std::string, int>, void*> gIcons;
}  // namespace

void setTextureUploader(TextureUploader up, TextureReleaser release) {
  gUploader = std::move(up);
  gReleaser = std::move(release);
}

// Null until setTextureUploader has installed an uploader.
void* makeTexture(const Bitmap& bm) { return gUploader ? gUploader(bm) : nullptr; }

void releaseTexture(void* tex) {
  if (tex && gReleaser) gReleaser(tex);
}

void* iconTexture(const coloredSVG& svg, int px) {
  // Name carries the colour, so each tint and each size gets its own cached texture.
  auto key = std::make_pair(svg.Name(), px);
  if (auto it = gIcons.find(key); it != gIcons.end()) return it->second;
  void* tex = nullptr;
  if (gUploader) {
    auto bm = rasterizeSVG(svg.Content(), px);
    if (bm.has_value()) tex = gUploader(*bm);
  }
  gIcons[key] = tex;  // a failed icon is not retried every frame
  return tex;
}

size_t iconCacheSize() { return gIcons.size(); }
// Textures are passed to release only when one is given; the cache is emptied either way.
void clearIconCache(const std::function<void(void*)>& release) {
  if (release)
    for (auto& [key, tex] : gIcons)
      if (tex) release(tex);
  gIcons.clear();
}

void IconImage::SetResource(std::optional<coloredSVG> res) {
  res_ = std::move(res);
  requestFrame();
}

void IconImage::paint(Painter& p, Vec2 origin) {
  if (!res_) return;
  const float s = p.scale();
  float side = std::min(size_.x, size_.y);
  if (side <= 0) return;
  // The icon is a square of the shorter side, rasterised at its own pixel size so that it is drawn
  // one to one.
  int px = static_cast<int>(std::lround(side * s));
  void* tex = iconTexture(*res_, px);
  if (!tex) return;
  Vec2 a = add(origin, pos_);
  float x = std::round((a.x + (size_.x - side) / 2) * s), y = std::round((a.y + (size_.y - side) / 2) * s);
  p.list()->AddImage(tex, ImVec2(x, y), ImVec2(x + px, y + px));
}

PngImage::~PngImage() { releaseTexture(tex_); }

bool PngImage::decode() {
  // Decodes only once; later calls report whether that first attempt produced an image.
  if (tried_) return bm_.w > 0;
  tried_ = true;
  int w = 0, h = 0, n = 0;
  // Asks for 4 channels, so bm_ holds RGBA whatever the PNG stores.
  unsigned char* px = stbi_load_from_memory(png_, static_cast<int>(pngSize_), &w, &h, &n, 4);
  if (!px) return false;
  bm_.w = w;
  bm_.h = h;
  bm_.rgba.assign(px, px + static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  return true;
}

Vec2 PngImage::pixelSize() {
  if (!decode()) return {};
  return {static_cast<float>(bm_.w), static_cast<float>(bm_.h)};
}

// The largest rect with the image's aspect ratio inside box, centred: 200x100 in 100x100 gives k
// 0.5 and a size of 100x50 at y 25.
Rect PngImage::fitted(Vec2 box) {
  Vec2 px = pixelSize();
  if (px.x <= 0 || px.y <= 0 || box.x <= 0 || box.y <= 0) return {};
  float k = std::min(box.x / px.x, box.y / px.y);
  Vec2 sz{px.x * k, px.y * k};
  return {{(box.x - sz.x) / 2, (box.y - sz.y) / 2}, sz};
}

void PngImage::paint(Painter& p, Vec2 origin) {
  if (!decode()) return;
  // The texture is created on the first paint that has an uploader and is released in the
  // destructor.
  if (!tex_) tex_ = makeTexture(bm_);
  if (!tex_) return;
  const float s = p.scale();
  Rect r = fitted(size_);
  Vec2 a = add(add(origin, pos_), r.pos);
  p.list()->AddImage(tex_, iv(a, s), iv(add(a, r.size), s));
}

std::shared_ptr<PngImage> logoImage() { return std::make_shared<PngImage>(zv_logo_png, zv_logo_png_size); }
std::shared_ptr<PngImage> appIconImage() { return std::make_shared<PngImage>(zv_icon_png, zv_icon_png_size); }

// ---- own layouts ------------------------------------------------------------

Vec2 padLayout::MinSize() {
  Vec2 m;
  bool any = false;
  for (auto& c : children_) {
    if (!c->Visible()) continue;
    any = true;
    Vec2 s = c->MinSize();
    m = {std::max(m.x, s.x), std::max(m.y, s.y)};
  }
  if (!any) return {};  // a hidden child takes its insets with it
  // Insets are added once around the largest visible child.
  return {m.x + l + r, m.y + t + b};
}

void padLayout::Layout(Vec2 size) {
  for (auto& c : children_) {
    c->Move({l, t});
    // Children get the area minus the insets, hidden children included.
    c->Resize({size.x - l - r, size.y - t - b});
  }
}

// Reports the children's full minimum size, hidden ones included; the width cap is applied only in
// Layout.
Vec2 maxWidth::MinSize() {
  Vec2 m;
  for (auto& c : children_) {
    Vec2 s = c->MinSize();
    m = {std::max(m.x, s.x), std::max(m.y, s.y)};
  }
  return m;
}

void maxWidth::Layout(Vec2 size) {
  // Children get at most w units of width, centred horizontally: a size of 1000 with w 600 places
  // them at x 200.
  float used = std::min(size.x, w);
  for (auto& c : children_) {
    c->Move({(size.x - used) / 2, 0});
    c->Resize({used, size.y});
  }
}

}  // namespace zv::gui
