// A small retained layer over Dear ImGui's draw lists, and the window's own
// widgets built on it.
//
// Sections: geometry and frame requests; Object and painting; input
// (Tappable, InputRouter); containers; leaves (rectangles, gradients,
// texts, labels, images); own layouts padLayout and maxWidth; widgets
// pillButton, slimProgress, background, tapBox; builders.
//
// Contract: the tree is built, changed, laid out and painted on the UI
// thread only. Background tasks either post to the UI queue or, for the two
// animations, write one atomic value and ask for a frame; painting reads
// those values, so nothing tears. Layout needs no window: MinSize and
// Layout use only the fonts loaded into the current ImGui context.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/gui/svg.h"
#include "client/gui/theme.h"

struct ImDrawList;
struct ImGuiIO;

namespace zv::gui {

// ---- geometry and frame requests ----------------------------------------

struct Vec2 {
  float x = 0, y = 0;
  constexpr bool operator==(const Vec2&) const = default;
};
struct Rect {
  Vec2 pos, size;
  constexpr bool operator==(const Rect&) const = default;
  bool contains(Vec2 p) const { return p.x >= pos.x && p.y >= pos.y && p.x < pos.x + size.x && p.y < pos.y + size.y; }
};

// Asks the window for one more frame; safe from any thread. The window
// sets the waker (it wakes a sleeping event loop).
void requestFrame();
void setFrameWaker(std::function<void()> waker);
// True once per batch of requests; the window calls it before drawing.
bool takeFrameRequest();

// ---- Object and painting ----------------------------------------------------

class Object;
using ObjectPtr = std::shared_ptr<Object>;

enum class Cursor { Arrow, PointingHand };

// Receives taps and pointer crossings routed by InputRouter.
class Tappable {
 public:
  virtual ~Tappable() = default;
  virtual void Tapped() = 0;
  virtual void MouseIn() {}
  virtual void MouseOut() {}
  virtual Cursor cursor() const { return Cursor::PointingHand; }
};

class VScroll;

// Turns units into pixels on one ImGui draw list, and collects the places
// that take input while the tree is painted.
class Painter {
 public:
  Painter(ImDrawList* list, float scale) : list_(list), scale_(scale) {}
  ImDrawList* list() const { return list_; }
  float scale() const { return scale_; }
  void pushClip(Rect r);  // r in absolute units
  void popClip();
  Rect clip() const { return clips_.empty() ? Rect{{-1e6f, -1e6f}, {2e6f, 2e6f}} : clips_.back(); }

  struct Hit {
    std::weak_ptr<Object> obj;  // a Tappable or a VScroll
    Rect rect;                  // absolute units, already clipped
  };
  void addTap(const std::shared_ptr<Object>& obj, Rect r);
  void addScroll(const std::shared_ptr<Object>& obj, Rect r);
  const std::vector<Hit>& taps() const { return taps_; }
  const std::vector<Hit>& scrolls() const { return scrolls_; }

 private:
  ImDrawList* list_;
  float scale_;
  std::vector<Rect> clips_;
  std::vector<Hit> taps_, scrolls_;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  virtual Vec2 MinSize() = 0;
  // Places the object's parts for its new size (already stored).
  virtual void Layout(Vec2 size) {}
  void Resize(Vec2 size) {
    size_ = size;
    Layout(size);
  }
  void Move(Vec2 pos) { pos_ = pos; }
  Vec2 Position() const { return pos_; }
  Vec2 Size() const { return size_; }
  bool Visible() const { return visible_; }
  void Show();
  void Hide();
  // Lays the object out again at its size and asks for a frame.
  virtual void Refresh();
  // Draws the object at origin + Position() (origin is the parent's
  // absolute position, in units).
  virtual void paint(Painter& p, Vec2 origin) {}

 protected:
  Vec2 pos_, size_;
  bool visible_ = true;
};

// Sends MouseIn/MouseOut when the pointer crosses tappable objects, Tapped
// when a press and its release land on the same object, wheel steps to the
// innermost scroll container, and sets ImGui's cursor. Uses the places the
// last paint collected, so it runs after painting.
class InputRouter {
 public:
  void route(const Painter& painted, const ImGuiIO& io, float scale);
  // Like route, from plain values (tests).
  void routePointer(const Painter& painted, Vec2 pointer, bool pressed, bool released, float wheel);
  std::shared_ptr<Object> hovered() const { return hovered_.lock(); }
  Cursor cursor() const;

 private:
  std::weak_ptr<Object> hovered_, pressedOn_;
};

// ---- containers -------------------------------------------------------------

class Container : public Object {
 public:
  Container() = default;
  explicit Container(std::vector<ObjectPtr> children) : children_(std::move(children)) {}
  const std::vector<ObjectPtr>& Objects() const { return children_; }
  void Add(ObjectPtr o);
  void Remove(const ObjectPtr& o);
  void RemoveAll();
  void SetObjects(std::vector<ObjectPtr> objs);
  void paint(Painter& p, Vec2 origin) override;

 protected:
  std::vector<ObjectPtr> children_;
};

// An empty object that takes the free space of a box along the box's axis.
class Spacer : public Object {
 public:
  Vec2 MinSize() override { return {}; }
};

// Children one after the other with the theme's padding between the
// visible ones; each gets its minimum along the axis and the full size
// across it; spacers share what is left.
class Box : public Container {
 public:
  Box(bool vertical, std::vector<ObjectPtr> children) : Container(std::move(children)), vertical_(vertical) {}
  Vec2 MinSize() override;
  void Layout(Vec2 size) override;

 private:
  bool vertical_;
};

// Every visible child fills the whole area, later ones on top.
class Stack : public Container {
 public:
  using Container::Container;
  Vec2 MinSize() override;
  void Layout(Vec2 size) override;
};

// Each visible child at its minimum size, centred.
class Center : public Container {
 public:
  using Container::Container;
  Vec2 MinSize() override;
  void Layout(Vec2 size) override;
};

// A cell of a fixed size; its children fill it.
class FixedCell : public Container {
 public:
  FixedCell(Vec2 cell, std::vector<ObjectPtr> children) : Container(std::move(children)), cell_(cell) {}
  Vec2 MinSize() override { return cell_; }
  void Layout(Vec2 size) override;

 private:
  Vec2 cell_;
};

// Top and bottom at their minimum height across the full width, left and
// right at their minimum width between them, the centre taking the rest;
// the theme's padding separates visible pieces. Any piece may be null.
class Border : public Container {
 public:
  Border(ObjectPtr top, ObjectPtr bottom, ObjectPtr left, ObjectPtr right, ObjectPtr center);
  Vec2 MinSize() override;
  void Layout(Vec2 size) override;

 private:
  ObjectPtr top_, bottom_, left_, right_, center_;
};

// A vertical scroll container: the content gets the full width and at
// least the visible height; the wheel moves it; a thin bar shows where.
class VScroll : public Container {
 public:
  explicit VScroll(ObjectPtr content) : Container({std::move(content)}) {}
  Vec2 MinSize() override;
  void Layout(Vec2 size) override;
  void paint(Painter& p, Vec2 origin) override;
  void scrollBy(float dy);
  float offset() const { return offset_; }
  void ScrollToTop();

 private:
  float contentHeight_ = 0;
  float offset_ = 0;
};

// ---- leaves ---------------------------------------------------------------

// A rectangle: fill, outline and corner radius; `circle` rounds it fully.
class RectObj : public Object {
 public:
  NRGBA fill, stroke;
  float strokeWidth = 0;
  float radius = 0;
  bool circle = false;
  Vec2 MinSize() override { return {}; }
  void paint(Painter& p, Vec2 origin) override;
};

// A horizontal linear gradient from `start` at the left to `end` at the right.
class HGradient : public Object {
 public:
  HGradient(NRGBA start, NRGBA end) : start(start), end(end) {}
  NRGBA start, end;
  Vec2 MinSize() override { return {}; }
  void paint(Painter& p, Vec2 origin) override;
};

// A radial glow: `col` at the centre of its box fading to alpha 0 at the
// edge of the ellipse the box holds; drawn as a triangle fan.
class RadialGlow : public Object {
 public:
  explicit RadialGlow(NRGBA col) : col(col) {}
  NRGBA col;
  Vec2 MinSize() override { return {}; }
  void paint(Painter& p, Vec2 origin) override;
};

enum class Align { Leading, Center, Trailing };

// A single-line text. It draws at the top of its box, placed along the
// line by `align` and centred vertically when the box is taller.
class Text : public Object {
 public:
  Text(std::string text, NRGBA col, float size, TextStyle style)
      : text_(std::move(text)), col_(col), textSize_(size), style_(style) {}
  void SetText(std::string t);
  const std::string& text() const { return text_; }
  void SetColor(NRGBA c);
  NRGBA color() const { return col_; }
  float textSize() const { return textSize_; }
  TextStyle style() const { return style_; }
  Align align = Align::Leading;
  Vec2 MinSize() override;
  void paint(Painter& p, Vec2 origin) override;

 private:
  std::string text_;
  NRGBA col_;
  float textSize_;
  TextStyle style_;
};

// Splits text into lines no wider than `width` units, breaking at blanks,
// at explicit newlines, and inside a word only when it alone is too wide.
std::vector<std::string> wrapLines(std::string_view text, float width, float size, TextStyle style);

// A word-wrapped multi-line label. Its minimum height follows the width it
// was last laid out at, so it settles one layout after a width change.
class WrapLabel : public Object {
 public:
  WrapLabel(std::string text, Align align, NRGBA col, float size, TextStyle style)
: text_(std::move(text)), col_(col), textSize_(size), style_(style) {
    this->align = align;
  }
  void SetText(std::string t);
  const std::string& text() const { return text_; }
  Align align = Align::Leading;
  Vec2 MinSize() override;
  void Layout(Vec2 size) override;
  void paint(Painter& p, Vec2 origin) override;
  // The lines and their x offsets within the label, at the last layout.
  struct Line {
    std::string text;
    float x;
  };
  const std::vector<Line>& lines() const { return lines_; }
  float lineHeight() const;

 private:
  void rewrap(float width);
  std::string text_;
  NRGBA col_;
  float textSize_;
  TextStyle style_;
  float wrappedAt_ = -1;
  std::vector<Line> lines_;
};

// Icon textures. The window installs an uploader that turns a bitmap into
// an ImGui texture id; without one (headless) icons are laid out but not drawn.
using TextureUploader = std::function<void*(const Bitmap&)>;
using TextureReleaser = std::function<void(void*)>;
void setTextureUploader(TextureUploader up, TextureReleaser release = {});
// Makes a texture through the installed uploader (nullptr without one) and
// gives one back.
void* makeTexture(const Bitmap& bm);
void releaseTexture(void* tex);
// The texture of an icon at a pixel size, rasterised from its Content once
// and cached by its Name; nullptr when it cannot be drawn.
void* iconTexture(const coloredSVG& svg, int px);
size_t iconCacheSize();
// Forgets every cached texture, handing each to `release` first.
void clearIconCache(const std::function<void(void*)>& release = {});

// An image of an icon, kept square (aspect kept) and centred in its box.
class IconImage : public Object {
 public:
  explicit IconImage(std::optional<coloredSVG> res) : res_(std::move(res)) {}
  void SetResource(std::optional<coloredSVG> res);
  const std::optional<coloredSVG>& resource() const { return res_; }
  Vec2 MinSize() override { return {}; }
  void paint(Painter& p, Vec2 origin) override;

 private:
  std::optional<coloredSVG> res_;
};

// A raster image (PNG bytes carried in the program), fitted into its box
// with its aspect kept and centred. Decoded and uploaded on first paint.
class PngImage : public Object {
 public:
  PngImage(const unsigned char* png, size_t size) : png_(png), pngSize_(size) {}
  ~PngImage() override;
  Vec2 MinSize() override { return {}; }
  void paint(Painter& p, Vec2 origin) override;
  // The decoded size in pixels ({0, 0} when the bytes are not an image).
  Vec2 pixelSize();
  // Where the image goes inside a box of `box` units.
  Rect fitted(Vec2 box);

 private:
  bool decode();
  const unsigned char* png_;
  size_t pngSize_;
  bool tried_ = false;
  Bitmap bm_;
  void* tex_ = nullptr;
};
// The product logo ("logo.png", about 2.2 : 1) and the application icon.
std::shared_ptr<PngImage> logoImage();
std::shared_ptr<PngImage> appIconImage();

// ---- own layouts ------------------------------------------------------------

// Insets every child by l, r, t, b.
class padLayout : public Container {
 public:
  padLayout(float l, float r, float t, float b, std::vector<ObjectPtr> children)
      : Container(std::move(children)), l(l), r(r), t(t), b(b) {}
  float l, r, t, b;
  Vec2 MinSize() override;
  void Layout(Vec2 size) override;
};

// Caps the children's width at w, centred; the minimum ignores the cap.
class maxWidth : public Container {
 public:
  maxWidth(float w, std::vector<ObjectPtr> children) : Container(std::move(children)), w(w) {}
  float w;
  Vec2 MinSize() override;
  void Layout(Vec2 size) override;
};

// ---- widgets ------------------------------------------------------------

// The alphas of a pill button's fill, outline and glow in one state.
struct PillLook {
  int fill, outline, glow;
  constexpr bool operator==(const PillLook&) const = default;
};
PillLook pillLook(bool primary, bool hovered, bool disabled);

// Where the parts of a pill button go at a size.
struct PillGeometry {
  Rect glow;
  float glowRadius;
  Rect bg;
  float bgRadius;
  std::optional<Rect> icon;
  Rect text;
};

class pillButton : public Object, public Tappable {
 public:
  pillButton(std::string text, std::optional<Resource> icon, bool primary, std::function<void()> onTapped);
  std::string Text;
  std::optional<Resource> Icon;
  bool Primary = false;
  bool Small = false;
  std::function<void()> OnTapped;

  void SetText(std::string t);
  void Enable();
  void Disable();
  bool hovered() const { return hovered_; }
  bool disabled() const { return disabled_; }

  void Tapped() override;
  void MouseIn() override;
  void MouseOut() override;
  Cursor cursor() const override;

  float pillHeight() const { return Small ? 34.f : 46.f; }
  float textSize() const { return Small ? 13.f : 15.f; }
  float iconSide() const { return textSize() + 2; }
  // The content colour: text and icon.
  NRGBA contentColor() const;
  PillLook look() const { return pillLook(Primary, hovered_, disabled_); }
  PillGeometry geometry(Vec2 size) const;

  Vec2 MinSize() override;
  void paint(Painter& p, Vec2 origin) override;
  // Where the last paint put the button, in absolute units.
  Rect paintedRect() const { return painted_; }

 private:
  bool hovered_ = false;
  bool disabled_ = false;
  Rect painted_;
};

// Where the moving segment of a progress bar of width w, height h sits
// when its left edge is at pos (a fraction of the width).
Rect layoutSeg(float pos, float w, float h);

class slimProgress : public Object {
 public:
  slimProgress() = default;
  ~slimProgress() override;
  // Starts the 30 ms animation unless it runs already. Safe from any thread.
  void Start();
  // Ends the animation; pos keeps its value. Safe from any thread.
  void Stop();
  bool running() const;
  // One animation step: pos grows by 0.012 and wraps from above 1.3 to -0.3.
  void tick();
  float pos() const { return segPos_.load(std::memory_order_relaxed); }
  void setPos(float p) { segPos_.store(p, std::memory_order_relaxed); }
  Vec2 MinSize() override { return {40, 12}; }
  void paint(Painter& p, Vec2 origin) override;

 private:
  std::atomic<float> segPos_{0};
  mutable std::mutex mu_;
  std::unique_ptr<std::jthread> stop_;  // the running animation; null when stopped
};
std::shared_ptr<slimProgress> newSlimProgress();

struct tickerRow {
  std::string text;  // drawn three times side by side
  float width = 0;   // measured width of one copy
  int dir = 1;
  float speed = 0;
  std::atomic<float> off{0};
};
// One ticker step: off moves by dir × speed × dt and wraps into [0, width].
float tickerStep(float off, int dir, float speed, float width, float dt = 0.05f);
// The row texts: the words joined by "  •  " with one more at the end.
const std::vector<std::vector<std::string>>& tickerWords();

class background : public Object {
 public:
  background();
  ~background() override;
  // One 50 ms step of every row.
  void tick();
  // Starts the 50 ms animation (newBackground does); stopAnimation ends it.
  void startAnimation();
  void stopAnimation();
  const std::vector<std::unique_ptr<tickerRow>>& rows() const { return rows_; }
  // Where copy j of row i stands at size (w, h).
  Vec2 placeRow(size_t i, int j, float w, float h) const;
  // The three glow boxes at a size.
  Rect glowRect(int k, float w, float h) const;
  // The still layer (base and glows) as pixels for a w × h pixel window at
  // `scale` pixels per unit: the same colours the fans give, computed once
  // per size so the 50 ms ticks redraw only the ticker texts.
  Bitmap backdrop(int w, int h, float scale) const;
  // The window copies the still layer into the frame itself (a plain pixel
  // copy is far cheaper than drawing it); paint then draws only the rows.
  void setStillLayerExternal(bool external) { stillExternal_ = external; }
  static constexpr NRGBA kGlow[3] = {{255, 0, 255, 46}, {2, 207, 243, 34}, {123, 45, 255, 26}};
  Vec2 MinSize() override { return {10, 10}; }
  void paint(Painter& p, Vec2 origin) override;

 private:
  std::vector<std::unique_ptr<tickerRow>> rows_;
  std::jthread anim_;
  void* backdropTex_ = nullptr;
  bool stillExternal_ = false;
  int backdropW_ = 0, backdropH_ = 0;
};
// Creates the background and starts its animation.
std::shared_ptr<background> newBackground();

class tapBox : public Container, public Tappable {
 public:
  tapBox(ObjectPtr content, std::function<void()> onTap) : Container({std::move(content)}), onTap(std::move(onTap)) {}
  std::function<void()> onTap;
  void Tapped() override;
  Cursor cursor() const override { return Cursor::PointingHand; }
  Vec2 MinSize() override;
  void Layout(Vec2 size) override;
  void paint(Painter& p, Vec2 origin) override;
};

// ---- builders ---------------------------------------------------------------

std::shared_ptr<Text> text(std::string s, NRGBA col, float size, bool bold);
// Wrapped label in the theme's text colour and size (monospace when asked).
std::shared_ptr<WrapLabel> wrapLabel(std::string s, Align align, bool monospace = false);
std::shared_ptr<padLayout> pad(ObjectPtr o, float l, float r, float t, float b);
// A stack of a rounded rectangle and the content.
std::shared_ptr<Stack> panel(NRGBA fill, NRGBA stroke, float strokeWidth, float radius, ObjectPtr content);
std::shared_ptr<pillButton> newPill(std::string text, std::optional<IconName> icon, bool primary, std::function<void()> action);
std::shared_ptr<tapBox> newTapBox(ObjectPtr content, std::function<void()> action);
// An icon recoloured, in a fixed side × side cell.
std::shared_ptr<FixedCell> icon(const Resource& res, NRGBA col, float side);
std::shared_ptr<FixedCell> themedIcon(IconName name, NRGBA col, float side);
// A theme icon in the theme's foreground colour (not recoloured by the caller).
std::shared_ptr<FixedCell> themedIcon(IconName name, float side);
// A small rounded tag: text 13 bold in the colour on a tinted rounded box.
std::shared_ptr<Stack> chip(std::string s, NRGBA col);
// A w × 2 cyan-to-magenta line, centred in the space it gets.
std::shared_ptr<Center> gradientLine(float w);
std::shared_ptr<Box> vbox(std::vector<ObjectPtr> children);
std::shared_ptr<Box> hbox(std::vector<ObjectPtr> children);
std::shared_ptr<Spacer> spacer();

}  // namespace zv::gui
