// The window's own widgets. Sections: pillButton; slimProgress; background;
// tapBox; builders.
#include "client/gui/widgets.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>

namespace zv::gui {
namespace {

Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
// Units to pixels: both coordinates are multiplied by the painter's scale.
ImVec2 iv(Vec2 v, float s) { return ImVec2(v.x * s, v.y * s); }

// Runs `step` every `period` on its own thread until stop is requested;
// the wait ends at once when it is.
std::jthread ticker(std::chrono::milliseconds period, std::function<void()> step) {
  return std::jthread([period, step = std::move(step)](std::stop_token st) {
    // The mutex and condition variable are private to this thread and never notified, so each wait
    // ends only at the deadline or on a stop request.
    std::mutex m;
    std::condition_variable_any cv;
    auto next = std::chrono::steady_clock::now() + period;
    while (!st.stop_requested()) {
      {
        std::unique_lock lock(m);
        if (cv.wait_until(lock, st, next, [] { return false; })) break;
      }
      // This check is what ends the loop when a stop request cuts the wait short, so step never
      // runs after it.
      if (st.stop_requested()) break;
      step();
      // Advancing from the previous deadline rather than from now keeps the ticks on a fixed
      // schedule even when step takes time.
      next += period;
      // After a long stall (a suspended machine) do not run a burst of ticks.
      auto now = std::chrono::steady_clock::now();
      // With a 50 ms period and a two-second stall, next is far behind now; it restarts one period
      // ahead instead.
      if (next < now) next = now + period;
    }
  });
}

}  // namespace

// ---- pillButton -------------------------------------------------------------

PillLook pillLook(bool primary, bool hovered, bool disabled) {
  PillLook l = primary ? PillLook{28, 255, 70} : PillLook{18, 90, 0};
  // Hover brightens only an enabled button. Disabled then cuts the outline to a third and removes
  // the glow, whatever the hover state.
  if (hovered && !disabled) {
    l.glow += 50;
    l.fill += 22;
    l.outline = 255;
  }
  if (disabled) {
    l.outline /= 3;
    l.glow = 0;
  }
  return l;
}

pillButton::pillButton(std::string text, std::optional<Resource> icon, bool primary, std::function<void()> onTapped)
    : Text(std::move(text)), Icon(std::move(icon)), Primary(primary), OnTapped(std::move(onTapped)) {}

void pillButton::SetText(std::string t) {
  Text = std::move(t);
  Refresh();
}
void pillButton::Enable() {
  disabled_ = false;
  Refresh();
}
void pillButton::Disable() {
  disabled_ = true;
  Refresh();
}

void pillButton::Tapped() {
  if (disabled_) return;
  if (OnTapped) OnTapped();
}
void pillButton::MouseIn() {
  hovered_ = true;
  Refresh();
}
void pillButton::MouseOut() {
  hovered_ = false;
  Refresh();
}
Cursor pillButton::cursor() const { return disabled_ ? Cursor::Arrow : Cursor::PointingHand; }

NRGBA pillButton::contentColor() const {
  return (Primary ? colBright : colAccent).withAlpha(disabled_ ? 110 : 255);
}

PillGeometry pillButton::geometry(Vec2 size) const {
  // With W 200, H 48, pill height 40, icon side 20 and text width 60: a is 4. The glow spans (1,
  // 1) at 198 × 46 and the background (4, 4) at 192 × 40. The content is 88 wide, so the icon sits
  // at (56, 14) and the text at x 84.
  const float W = size.x, H = size.y, P = pillHeight(), S = iconSide();
  TextSize t = measureText(Text, textSize(), {.bold = true});
  PillGeometry g;
  const float a = (H - P) / 2;
  g.glow = {{1, a - 3}, {W - 2, P + 6}};
  g.glowRadius = (P + 6) / 2;
  g.bg = {{4, a}, {W - 8, P}};
  g.bgRadius = P / 2;
  const float C = Icon ? S + 8 + t.w : t.w;
  float x = (W - C) / 2;
  if (Icon) {
    g.icon = Rect{{x, (H - S) / 2}, {S, S}};
    x += S + 8;
  }
  g.text = {{x, (H - t.h) / 2}, {t.w, t.h}};
  return g;
}

Vec2 pillButton::MinSize() {
  TextSize t = measureText(Text, textSize(), {.bold = true});
  // The width adds the text, the fixed 44, the icon with its 8-unit gap, and 8 for the 4-unit
  // inset geometry() leaves on each side. The height leaves room for the glow ring.
  float w = t.w + 44 + (Icon ? iconSide() + 8 : 0) + 8;
  return {w, pillHeight() + 8};
}

void pillButton::paint(Painter& p, Vec2 origin) {
  const float s = p.scale();
  const Vec2 at = add(origin, pos_);
  painted_ = {at, size_};
  const PillGeometry g = geometry(size_);
  const PillLook l = look();
  ImDrawList* dl = p.list();
  // Converts a rectangle relative to the button into pixels. A zero-alpha fill or stroke is not
  // drawn, which is how the glow stays a pure outline.
  auto rect = [&](Rect r, float radius, NRGBA fill, NRGBA stroke, float width) {
    Vec2 a = add(at, r.pos);
    ImVec2 p0 = iv(a, s), p1 = iv(add(a, r.size), s);
    if (fill.a) dl->AddRectFilled(p0, p1, fill.packed(), radius * s);
    if (stroke.a) dl->AddRect(p0, p1, stroke.packed(), radius * s, 0, width * s);
  };
  // Drawn in the order glow, bg, icon, text.
  rect(g.glow, g.glowRadius, {}, colAccent.withAlpha(static_cast<uint8_t>(l.glow)), 4);
  rect(g.bg, g.bgRadius, colAccent.withAlpha(static_cast<uint8_t>(l.fill)),
       colAccent.withAlpha(static_cast<uint8_t>(l.outline)), Primary ? 2.f : 1.5f);
  const NRGBA content = contentColor();
  if (g.icon && Icon) {
    // The icon is recoloured to the content colour on each paint, so hover and disabled changes
    // reach it; coloredSVG makes each colour a distinct resource.
    IconImage img(coloredSVG{*Icon, content});
    img.Move(g.icon->pos);
    img.Resize(g.icon->size);
    img.paint(p, at);
  }
  if (ImFont* f = zvTheme::font({.bold = true}, textSize())) {
    Vec2 tp = add(at, g.text.pos);
    dl->AddText(f, textSize() * s, ImVec2(std::round(tp.x * s), std::round(tp.y * s)), content.packed(),
                Text.data(), Text.data() + Text.size());
  }
  // Only the pill body is tappable, not the glow ring or the margin around it.
  p.addTap(shared_from_this(), {add(at, g.bg.pos), g.bg.size});
}

// ---- slimProgress -------------------------------------------------------------

Rect layoutSeg(float pos, float w, float h) {
  // The segment is 0.3 of the track long, starts at pos × w and is clipped to the track. With w
  // 100: pos 0.5 gives x 50, width 30; pos 0.9 gives x 90, width 10; pos -0.3 and pos 1.2 give
  // width 0.
  const float x0 = std::max(0.f, pos * w);
  const float x1 = std::min(w, pos * w + 0.3f * w);
  return {{x0, (h - 4) / 2}, {std::max(x1, x0) - x0, 4}};
}

// Stopping here joins the ticker before the object dies, since its task captures this.
slimProgress::~slimProgress() { Stop(); }

void slimProgress::Start() {
  std::lock_guard lock(mu_);
  // Start does nothing while the animation is already running.
  if (stop_) return;
  stop_ = std::make_unique<std::jthread>(ticker(std::chrono::milliseconds(30), [this] {
    tick();
    requestFrame();
  }));
}

void slimProgress::Stop() {
  std::unique_ptr<std::jthread> t;
  {
    std::lock_guard lock(mu_);
    // The thread is taken out under the lock but joined after the lock is released, so running()
    // and Start on other threads do not block during the join.
    t = std::move(stop_);
  }
  // The jthread's destructor fires the stop signal and waits for the task.
  t.reset();
}

bool slimProgress::running() const {
  std::lock_guard lock(mu_);
  return stop_ != nullptr;
}

void slimProgress::tick() {
  // Moves 0.012 per 30 ms tick. Going from -0.3 to 1.3 takes about 134 ticks, roughly four
  // seconds, and the segment is fully off the track at both ends, so the wrap is not visible.
  float p = segPos_.load(std::memory_order_relaxed) + 0.012f;
  if (p > 1.3f) p = -0.3f;
  segPos_.store(p, std::memory_order_relaxed);
}

void slimProgress::paint(Painter& p, Vec2 origin) {
  const float s = p.scale();
  const Vec2 at = add(origin, pos_);
  ImDrawList* dl = p.list();
  Vec2 t0{at.x, at.y + (size_.y - 4) / 2};
  dl->AddRectFilled(iv(t0, s), iv(add(t0, {size_.x, 4}), s), colAccent.withAlpha(28).packed(), 2 * s);
  Rect seg = layoutSeg(pos(), size_.x, size_.y);
  if (seg.size.x <= 0) return;
  Vec2 a = add(at, seg.pos);
  const ImU32 left = colAccent.packed(), right = NRGBA{255, 0, 255, 230}.packed();
  // Corner colours run upper-left, upper-right, lower-right, lower-left, which gives a horizontal
  // fade from the accent to magenta.
  dl->AddRectFilledMultiColor(iv(a, s), iv(add(a, seg.size), s), left, right, right, left);
}

std::shared_ptr<slimProgress> newSlimProgress() { return std::make_shared<slimProgress>(); }

// ---- background -------------------------------------------------------------

const std::vector<std::vector<std::string>>& tickerWords() {
  // Each inner list becomes one scrolling row of the background, and the number of rows sets the
  // band height in placeRow.
  static const std::vector<std::vector<std::string>> rows = {
      {"RESIDENT EVIL 7", "CYBERPUNK 2077", "FORZA HORIZON 5", "GTA V", "RUST", "ENSHROUDED", "ALAN WAKE 2"},
      {"DEMON SOULS", "REMNANT 2", "DOOM", "SEKIRO", "MONSTER HUNTER WORLD", "DARK SOULS 3"},
      {"ELDEN RING", "WORLD OF WARCRAFT", "DOTA 2", "THE LAST OF US", "SPIDER-MAN", "GOD OF WAR"},
      {"DEAD SPACE", "BALDUR'S GATE 3", "RDR 2", "STARFIELD", "HELLDIVERS 2", "CS2"},
      {"CONTROL", "MK1", "FACTORIO", "ARMORED CORE 6", "DIABLO 4", "HADES 2", "ATOMIC HEART"},
      {"METRO EXODUS", "BLOODBORNE", "RE2 REMAKE", "DARK SOULS REMASTERED", "PATH OF EXILE 2", "STALKER 2"},
      {"WITCHER 3", "FALLOUT 4", "SKYRIM", "HOGWARTS LEGACY", "PALWORLD", "VALHEIM", "TERRARIA"},
  };
  return rows;
}

float tickerStep(float off, int dir, float speed, float width, float dt) {
  if (width <= 0) return 0;  // nothing measured: nothing to scroll
  off += static_cast<float>(dir) * speed * dt;
  // One width is added or removed, so the offset stays in [0, width] as long as a step is shorter
  // than a row. With width 500: 498 + 9 gives 7, and going left, 3 − 9 gives 494.
  if (off > width) off -= width;
  if (off < 0) off += width;
  return off;
}

namespace {
constexpr float kTickerSize = 15;
constexpr NRGBA kTickerEven{2, 207, 243, 20}, kTickerOdd{255, 0, 255, 18};
}  // namespace

background::background() {
  const auto& words = tickerWords();
  for (size_t i = 0; i < words.size(); ++i) {
    auto row = std::make_unique<tickerRow>();
    // The separator follows every word, including the last, so consecutive copies of a row join
    // seamlessly.
    for (const auto& w : words[i]) row->text += w + "  •  ";
    // Measured once, here. Without loaded fonts this is 0, and tickerStep then keeps the row's
    // offset at 0.
    row->width = measureText(row->text, kTickerSize, {.bold = true}).w;
    row->dir = i % 2 == 0 ? 1 : -1;
    row->speed = 9 + 4 * static_cast<float>(i % 3);
    rows_.push_back(std::move(row));
  }
}

background::~background() {
  // The animation thread uses the rows, so it is joined before any member is destroyed.
  stopAnimation();
  releaseTexture(backdropTex_);
}

void background::stopAnimation() {
  if (anim_.joinable()) {
    anim_.request_stop();
    anim_.join();
  }
}

void background::tick() {
  for (auto& r : rows_)
    r->off.store(tickerStep(r->off.load(std::memory_order_relaxed), r->dir, r->speed, r->width),
                 std::memory_order_relaxed);
}

Vec2 background::placeRow(size_t i, int j, float w, float h) const {
  const auto& r = *rows_[i];
  const float n = static_cast<float>(rows_.size());
  // Copy j starts j widths to the right, shifted left by the offset. Rows sit at the centres of
  // equal bands, raised 10 units: with h 700 and 7 rows, row 0 is at y 40 and row 6 at y 640.
  return {static_cast<float>(j) * r.width - r.off.load(std::memory_order_relaxed),
          (static_cast<float>(i) + 0.5f) * h / n - 10};
}

Rect background::glowRect(int k, float w, float h) const {
  // Glow 0 overhangs the top-left corner and glow 1 hangs off the bottom-right corner; any other
  // index covers a half-size box starting at (0.25 w, 0.2 h).
  switch (k) {
    case 0: return {{-260, -300}, {900, 800}};
    case 1: return {{w - 560, h - 480}, {900, 820}};
    default: return {{0.25f * w, 0.2f * h}, {0.5f * w, 0.5f * h}};
  }
}

Bitmap background::backdrop(int w, int h, float scale) const {
  Bitmap bm;
  bm.w = std::max(1, w);
  bm.h = std::max(1, h);
  bm.rgba.resize(static_cast<size_t>(bm.w) * bm.h * 4);
  struct Glow {
    float cx, cy, rx, ry, r, g, b, a;
  };
  Glow glows[3];
  for (int k = 0; k < 3; ++k) {
    // glowRect works in units, so pixel sizes are divided by scale and the results are multiplied
    // back into pixels.
    Rect r = glowRect(k, bm.w / scale, bm.h / scale);
    glows[k] = {(r.pos.x + r.size.x / 2) * scale, (r.pos.y + r.size.y / 2) * scale, r.size.x / 2 * scale,
                r.size.y / 2 * scale, float(kGlow[k].r), float(kGlow[k].g), float(kGlow[k].b), kGlow[k].a / 255.f};
  }
  for (int y = 0; y < bm.h; ++y) {
    for (int x = 0; x < bm.w; ++x) {
      float c[3] = {float(colBg.r), float(colBg.g), float(colBg.b)};
      for (const Glow& g : glows) {
        if (g.rx <= 0 || g.ry <= 0) continue;
        const float dx = (x + 0.5f - g.cx) / g.rx, dy = (y + 0.5f - g.cy) / g.ry;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d >= 1) continue;
        // Alpha falls linearly from the centre to the rim, as along a fan's spokes.
        const float a = g.a * (1 - d);
        c[0] = g.r * a + c[0] * (1 - a);
        c[1] = g.g * a + c[1] * (1 - a);
        c[2] = g.b * a + c[2] * (1 - a);
      }
      uint8_t* px = &bm.rgba[(static_cast<size_t>(y) * bm.w + x) * 4];
      // Clamping before rounding keeps each channel in byte range; the backdrop is always fully
      // opaque.
      for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(std::lround(std::clamp(c[k], 0.f, 255.f)));
      px[3] = 255;
    }
  }
  return bm;
}

void background::paint(Painter& p, Vec2 origin) {
  const float s = p.scale();
  const Vec2 at = add(origin, pos_);
  ImDrawList* dl = p.list();
  // When stillExternal_ is set, nothing is drawn beneath the ticker text here.
  if (!stillExternal_) {
    const int pw = static_cast<int>(std::lround(size_.x * s)), ph = static_cast<int>(std::lround(size_.y * s));
    // The texture is rebuilt only when the pixel size changes, and the old one is released first.
    if (pw != backdropW_ || ph != backdropH_) {
      releaseTexture(backdropTex_);
      backdropTex_ = pw > 0 && ph > 0 ? makeTexture(backdrop(pw, ph, s)) : nullptr;
      backdropW_ = pw;
      backdropH_ = ph;
    }
    if (backdropTex_) {
      // The far corner adds the pixel size directly, so the image spans exactly the texture's
      // pixel dimensions.
      dl->AddImage(backdropTex_, iv(at, s), ImVec2(at.x * s + pw, at.y * s + ph));
    } else {
      // No textures (headless): the same picture straight from the fans.
      dl->AddRectFilled(iv(at, s), iv(add(at, size_), s), colBg.packed());
      for (int k = 0; k < 3; ++k) {
        RadialGlow g(kGlow[k]);
        Rect r = glowRect(k, size_.x, size_.y);
        g.Move(r.pos);
        g.Resize(r.size);
        g.paint(p, at);
      }
    }
  }
  ImFont* f = zvTheme::font({.bold = true}, kTickerSize);
  if (!f) return;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const auto& r = *rows_[i];
    const ImU32 col = (i % 2 == 0 ? kTickerEven : kTickerOdd).packed();
    for (int j = 0; j < 3; ++j) {
      Vec2 t = add(at, placeRow(i, j, size_.x, size_.y));
      if (t.x > at.x + size_.x || t.x + r.width < at.x) continue;  // off screen
      dl->AddText(f, kTickerSize * s, ImVec2(std::round(t.x * s), std::round(t.y * s)), col, r.text.data(),
                  r.text.data() + r.text.size());
    }
  }
}

void background::startAnimation() {
  // If the thread is already running, nothing happens, so repeated calls start only one thread.
  if (anim_.joinable()) return;
  // The destructor stops and joins the task before the rows go away, so
  // the task may use the widget directly.
  anim_ = ticker(std::chrono::milliseconds(50), [this] {
    tick();
    requestFrame();
  });
}

std::shared_ptr<background> newBackground() {
  auto b = std::make_shared<background>();
  b->startAnimation();
  return b;
}

// ---- tapBox -----------------------------------------------------------------

void tapBox::Tapped() {
  if (onTap) onTap();
}
Vec2 tapBox::MinSize() {
  Vec2 m;
  // The result is the minimum size of the last visible child, not the largest; with no visible
  // child it is zero.
  for (auto& c : children_)
    if (c->Visible()) m = c->MinSize();
  return m;
}
void tapBox::Layout(Vec2 size) {
  for (auto& c : children_) {
    c->Move({});
    c->Resize(size);
  }
}
void tapBox::paint(Painter& p, Vec2 origin) {
  Container::paint(p, origin);
  // The whole box is registered as one tap region.
  p.addTap(shared_from_this(), {add(origin, pos_), size_});
}

// ---- builders ---------------------------------------------------------------

std::shared_ptr<Text> text(std::string s, NRGBA col, float size, bool bold) {
  return std::make_shared<Text>(std::move(s), col, size, TextStyle{.bold = bold});
}

std::shared_ptr<WrapLabel> wrapLabel(std::string s, Align align, bool monospace) {
  // Monospace text uses 13, one of the baked mono sizes; other text uses the theme's text size.
  return std::make_shared<WrapLabel>(std::move(s), align, colText, monospace ? 13.f : zvTheme::size("text"),
                                     TextStyle{.monospace = monospace});
}

std::shared_ptr<padLayout> pad(ObjectPtr o, float l, float r, float t, float b) {
  return std::make_shared<padLayout>(l, r, t, b, std::vector<ObjectPtr>{std::move(o)});
}

std::shared_ptr<Stack> panel(NRGBA fill, NRGBA stroke, float strokeWidth, float radius, ObjectPtr content) {
  auto bg = std::make_shared<RectObj>();
  bg->fill = fill;
  bg->stroke = stroke;
  bg->strokeWidth = strokeWidth;
  bg->radius = radius;
  return std::make_shared<Stack>(std::vector<ObjectPtr>{bg, std::move(content)});
}

std::shared_ptr<pillButton> newPill(std::string text, std::optional<IconName> icon, bool primary,
                                    std::function<void()> action) {
  std::optional<Resource> res;
  if (icon) res = zvTheme::icon(*icon);
  return std::make_shared<pillButton>(std::move(text), std::move(res), primary, std::move(action));
}

std::shared_ptr<tapBox> newTapBox(ObjectPtr content, std::function<void()> action) {
  return std::make_shared<tapBox>(std::move(content), std::move(action));
}

std::shared_ptr<FixedCell> icon(const Resource& res, NRGBA col, float side) {
  return std::make_shared<FixedCell>(Vec2{side, side},
                                     std::vector<ObjectPtr>{std::make_shared<IconImage>(coloredSVG{res, col})});
}

std::shared_ptr<FixedCell> themedIcon(IconName name, NRGBA col, float side) {
  return icon(zvTheme::icon(name), col, side);
}

std::shared_ptr<FixedCell> themedIcon(IconName name, float side) {
  return icon(zvTheme::icon(name), *zvTheme::color("foreground"), side);
}

std::shared_ptr<Stack> chip(std::string s, NRGBA col) {
  auto t = text(std::move(s), col, 13, true);
  auto bg = std::make_shared<RectObj>();
  bg->fill = col.withAlpha(22);
  bg->stroke = col.withAlpha(120);
  bg->strokeWidth = 1;
  bg->radius = 13;
  return std::make_shared<Stack>(std::vector<ObjectPtr>{bg, pad(t, 12, 12, 4, 4)});
}

std::shared_ptr<Center> gradientLine(float w) {
  auto g = std::make_shared<HGradient>(colAccent, NRGBA{255, 0, 255, 200});
  auto cell = std::make_shared<FixedCell>(Vec2{w, 2}, std::vector<ObjectPtr>{g});
  return std::make_shared<Center>(std::vector<ObjectPtr>{cell});
}

std::shared_ptr<Box> vbox(std::vector<ObjectPtr> children) {
  return std::make_shared<Box>(true, std::move(children));
}
std::shared_ptr<Box> hbox(std::vector<ObjectPtr> children) {
  return std::make_shared<Box>(false, std::move(children));
}
std::shared_ptr<Spacer> spacer() { return std::make_shared<Spacer>(); }

}  // namespace zv::gui
