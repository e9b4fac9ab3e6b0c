// Theme, layouts and widget states without a window: an ImGui context with
// the real fonts, nothing drawn to a screen.
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <chrono>
#include <thread>

#include "client/gui/widgets.h"

namespace zv::gui {
namespace {

// The fixture gives each test a fresh ImGui context with the real fonts loaded at scale 1 and a
// frame already open, so widgets can measure text and paint into the background draw list without
// any window.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // A null IniFilename stops ImGui from reading or writing its settings file, so a test run
    // leaves nothing on disk.
    io.IniFilename = nullptr;
    // measureText and zvTheme::font both depend on this atlas. The ASSERT ends the test at once if
    // the fonts fail to load.
    ASSERT_TRUE(loadFonts(io.Fonts, 1.0f));
    // A display of 900 × 780 matches the sizes the background tests pass to placeRow, glowRect and
    // backdrop.
    io.DisplaySize = ImVec2(900, 780);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();  // gives us a draw list to paint into
  }
  void TearDown() override {
    // EndFrame closes the frame opened in SetUp; destroying the context while that frame is still
    // open would leave ImGui's frame calls unbalanced.
    ImGui::EndFrame();
    ImGui::DestroyContext();
  }
  // Lays out and paints a tree at a size; returns the painter with the
  // places that take input.
  Painter paintAt(const ObjectPtr& root, Vec2 size) {
    // Moving the root to the origin before Resize makes the child positions the tests read line up
    // with the points they pass to the router.
    root->Move({});
    root->Resize(size);
    Painter p(ImGui::GetBackgroundDrawList(), 1.0f);
    root->paint(p, {});
    return p;
  }
};

// ---- theme -----------------------------------------------------------------

TEST_F(Headless, ThemeAnswersItsColourAndSizeTables) {
  // Several names share a constant (primary, hyperlink and success are all colAccent), so the
  // table checks that every name maps to the intended colour, not just that the colours exist.
  const std::pair<const char*, NRGBA> colours[] = {
      {"background", colBg},          {"foreground", colText},
      {"primary", colAccent},         {"hyperlink", colAccent},
      {"success", colAccent},         {"button", colButton},
      {"hover", {2, 207, 243, 40}},   {"focus", {2, 207, 243, 120}},
      {"selection", {2, 207, 243, 70}}, {"separator", colLine},
      {"scrollBar", {2, 207, 243, 90}}, {"inputBorder", {2, 207, 243, 90}},
      {"inputBackground", {6, 20, 30, 230}}, {"menuBackground", {7, 24, 34, 255}},
      {"overlayBackground", {7, 24, 34, 255}}, {"shadow", {0, 0, 0, 120}},
      {"disabled", colMuted},         {"placeholder", colMuted},
      {"warning", colWarn},           {"error", colError},
  };
  for (auto [name, want] : colours) {
    auto got = zvTheme::color(name);
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(*got, want) << name;
  }
  EXPECT_FALSE(zvTheme::color("pressed").has_value()) << "other names fall back to the toolkit";

  const std::pair<const char*, float> sizes[] = {
      {"text", 14},       {"scrollBar", 6},  {"scrollBarSmall", 3}, {"inputRadius", 10}, {"selectionRadius", 6},
      {"padding", 4},     {"innerPadding", 8}, {"iconInline", 20},  {"lineSpacing", 4},
  };
  // These sizes are all in layout units at scale 1.
  for (auto [name, want] : sizes) EXPECT_EQ(zvTheme::size(name), want) << name;
}

TEST_F(Headless, FontsCoverCyrillicAndTheTextsPunctuation) {
  ImFont* regular = zvTheme::font({}, 14);
  ImFont* bold = zvTheme::font({.bold = true}, 14);
  ImFont* mono = zvTheme::font({.monospace = true}, 13);
  ASSERT_NE(regular, nullptr);
  ASSERT_NE(bold, nullptr);
  ASSERT_NE(mono, nullptr);
  // Bold and monospace must be separate faces from regular, not the same face under another name.
  EXPECT_NE(regular, bold);
  EXPECT_NE(regular, mono);
  // No italic face: italic draws with the upright one.
  EXPECT_EQ(zvTheme::font({.italic = true}, 14), regular);
  EXPECT_EQ(zvTheme::font({.bold = true, .italic = true}, 14), bold);
  // Every size the screens use is baked; each is its own face.
  for (float s : kFontSizes) {
    ImFont* f = zvTheme::font({.bold = true}, s);
    ASSERT_NE(f, nullptr);
    // At scale 1 the baked size equals the size that was asked for.
    EXPECT_FLOAT_EQ(f->FontSize, s) << s;
  }
  // FindGlyphNoFallback returns null for a glyph that was not baked, instead of the fallback
  // glyph, so every missing character shows up here.
  const ImWchar needed[] = {u'А', u'я', u'Ё', u'ё', u'Ж', u'«', u'»', u'—', u'•', u'×', u'≈', u'…', u'©', u'№'};
  for (ImFont* f : {regular, bold, mono})
    for (ImWchar c : needed)
      EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << int(c) << " missing in "
                                                     << f->GetDebugName();
}

TEST_F(Headless, HiDpiBakesBiggerFacesButMeasuresInTheSameUnits) {
  const std::string s = "Начать проверку";
  const TextSize at1 = measureText(s, 15, {.bold = true});
  ImGui::EndFrame();  // the atlas is locked inside a frame
  // The atlas is rebuilt at scale 2 between two frames.
  const bool loaded = loadFonts(ImGui::GetIO().Fonts, 2.0f);
  ImGui::NewFrame();
  // The assert comes after NewFrame so that, if it fails, TearDown's EndFrame still has an open
  // frame to close.
  ASSERT_TRUE(loaded);
  setUiScale(2.0f);
  const TextSize at2 = measureText(s, 15, {.bold = true});
  setUiScale(1.0f);
  // With the scale at 2, the size-15 bold face is baked at 30 pixels, yet measureText still
  // answers in the same layout units.
  EXPECT_FLOAT_EQ(zvTheme::font({.bold = true}, 15)->FontSize, 30) << "faces are baked at size × scale";
  EXPECT_NEAR(at2.w, at1.w, 1.0) << "layout units must not change with the scale";
  EXPECT_NEAR(at2.h, at1.h, 0.5);
}

// ---- pill button -------------------------------------------------------------

TEST_F(Headless, PillStateTable) {
  // PillLook has three fields; each row gives the full expected look for one of the eight mixes of
  // the three flags.
  struct Row {
    bool primary, hovered, disabled;
    PillLook want;
  };
  // In each disabled pair, the hovered and unhovered rows have the same look, so disabled
  // overrides hover.
  const Row rows[] = {
      {false, false, false, {18, 90, 0}},  {false, true, false, {40, 255, 50}},
      {false, false, true, {18, 30, 0}},   {false, true, true, {18, 30, 0}},
      {true, false, false, {28, 255, 70}}, {true, true, false, {50, 255, 120}},
      {true, false, true, {28, 85, 0}},    {true, true, true, {28, 85, 0}},
  };
  for (const auto& r : rows) {
    auto b = newPill("x", std::nullopt, r.primary, [] {});
    if (r.hovered) b->MouseIn();
    if (r.disabled) b->Disable();
    EXPECT_EQ(b->look(), r.want) << "primary " << r.primary << " hovered " << r.hovered << " disabled " << r.disabled;
    // Primary content is colBright and secondary content is colAccent. Alpha drops to 110 when
    // disabled, whatever the hover state.
    EXPECT_EQ(b->contentColor(), (r.primary ? colBright : colAccent).withAlpha(r.disabled ? 110 : 255));
    EXPECT_EQ(b->cursor(), r.disabled ? Cursor::Arrow : Cursor::PointingHand);
  }
}

TEST_F(Headless, PillTapRunsOnlyWhenEnabled) {
  int taps = 0;
  // The counter shows whether Tapped actually ran the action.
  auto b = newPill("Начать проверку", IconName::Play, true, [&] { ++taps; });
  b->MouseIn();
  b->Disable();
  // Tapped here is called directly, without the router, while the button is both hovered and
  // disabled.
  b->Tapped();
  EXPECT_EQ(taps, 0) << "a hovered disabled button must not run its action";
  b->Enable();
  b->Tapped();
  EXPECT_EQ(taps, 1);
  b->MouseOut();
  EXPECT_FALSE(b->hovered());
  // SetText must change the public Text field that the layout measures.
  b->SetText("Проверить ещё раз");
  EXPECT_EQ(b->Text, "Проверить ещё раз");
}

TEST_F(Headless, PillLayoutAndMinSize) {
  struct Row {
    bool icon, small;
  };
  const Row rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "icon " << r.icon << " small " << r.small);
    auto b = newPill("Отправить отчёт", r.icon ? std::optional(IconName::SendMail) : std::nullopt, true, {});
    b->Small = r.small;
    // P is the expected background height and S is the icon side, which is the font size plus 2:
    // 46 and 17 for a normal pill, 34 and 15 for a small one.
    const float P = r.small ? 34 : 46, S = (r.small ? 13 : 15) + 2;
    const TextSize t = measureText("Отправить отчёт", r.small ? 13 : 15, {.bold = true});
    ASSERT_GT(t.w, 50);
    const Vec2 min = b->MinSize();
    // The minimum width is the text, plus 44, plus the icon and its 8-unit gap when there is an
    // icon, plus 8. For a normal pill with an icon that is text + 44 + 25 + 8, which is text + 77.
    // The minimum height is P + 8.
    EXPECT_FLOAT_EQ(min.x, t.w + 44 + (r.icon ? S + 8 : 0) + 8);
    EXPECT_FLOAT_EQ(min.y, r.small ? 42 : 54);

    // a is the top of the background when it is centred vertically: for a normal pill, (60 − 46) /
    // 2 = 7.
    const float W = 300, H = 60, a = (H - P) / 2;
    PillGeometry g = b->geometry({W, H});
    // The glow reaches 3 units further than the background on every side. For a normal pill it
    // spans 298 × 52 from (1, 4), and its radius of half its height gives round ends.
    EXPECT_EQ(g.glow, (Rect{{1, a - 3}, {W - 2, P + 6}}));
    EXPECT_FLOAT_EQ(g.glowRadius, (P + 6) / 2);
    EXPECT_EQ(g.bg, (Rect{{4, a}, {W - 8, P}}));
    EXPECT_FLOAT_EQ(g.bgRadius, P / 2);
    // C is the width of the icon, gap and text taken together, and that block is centred as a
    // whole. With an icon, the text starts S + 8 after the left edge of the block.
    const float C = r.icon ? S + 8 + t.w : t.w;
    if (r.icon) {
      ASSERT_TRUE(g.icon.has_value());
      EXPECT_EQ(*g.icon, (Rect{{(W - C) / 2, (H - S) / 2}, {S, S}}));
      EXPECT_FLOAT_EQ(g.text.pos.x, (W - C) / 2 + S + 8);
    } else {
      EXPECT_FALSE(g.icon.has_value());
      EXPECT_FLOAT_EQ(g.text.pos.x, (W - t.w) / 2) << "text alone is centred";
    }
    EXPECT_FLOAT_EQ(g.text.pos.y, (H - t.h) / 2);
    EXPECT_FLOAT_EQ(g.text.size.x, t.w);
  }
}

TEST_F(Headless, InputRouterHoversAndTapsTheButtonUnderThePointer) {
  int a = 0, b = 0;
  auto first = newPill("Первая", std::nullopt, false, [&] { ++a; });
  auto second = newPill("Вторая", std::nullopt, true, [&] { ++b; });
  auto root = vbox({first, second});
  Painter p = paintAt(root, {300, 200});
  // 27 is half of the 54-unit minimum height of a normal pill, so each point lies in the vertical
  // middle of its button.
  const Vec2 inFirst{150, first->Position().y + 27}, inSecond{150, second->Position().y + 27};
  InputRouter router;

  // The arguments after the painter are the pointer position, pressed, released and the wheel
  // steps.
  router.routePointer(p, inFirst, false, false, 0);
  EXPECT_TRUE(first->hovered());
  EXPECT_EQ(router.cursor(), Cursor::PointingHand);
  router.routePointer(p, inSecond, false, false, 0);
  EXPECT_FALSE(first->hovered()) << "leaving sends MouseOut";
  EXPECT_TRUE(second->hovered());

  // A press and a release on the same button make one tap.
  router.routePointer(p, inSecond, true, false, 0);
  router.routePointer(p, inSecond, false, true, 0);
  EXPECT_EQ(b, 1);
  // Pressed on one button, released on the other: no tap.
  router.routePointer(p, inFirst, true, false, 0);
  router.routePointer(p, inSecond, false, true, 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);

  second->Disable();
  // With pressed and released both set in one call, a disabled button still gets no tap.
  router.routePointer(p, inSecond, true, true, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(router.cursor(), Cursor::Arrow) << "a disabled button shows the arrow";

  // Off every button: nothing hovered.
  router.routePointer(p, {150, 199}, false, false, 0);
  EXPECT_FALSE(second->hovered());
  EXPECT_EQ(router.hovered(), nullptr);
}

TEST_F(Headless, TapBoxRunsItsActionAndAlwaysShowsTheHand) {
  int taps = 0;
  auto box = newTapBox(text("подробнее", colMuted, 12, false), [&] { ++taps; });
  Painter p = paintAt(box, {100, 20});
  InputRouter router;
  router.routePointer(p, {50, 10}, true, false, 0);
  router.routePointer(p, {50, 10}, false, true, 0);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(router.cursor(), Cursor::PointingHand);
  // A tap box may have a null action; Tapped must then do nothing.
  auto silent = newTapBox(text("x", colText, 12, false), nullptr);
  silent->Tapped();  // no action: nothing happens
  // A tap box adds nothing to the size of the one object it wraps.
  EXPECT_EQ(silent->MinSize(), silent->Objects()[0]->MinSize());
}

// ---- progress bar --------------------------------------------------------

TEST(SlimProgress, SegmentPlacement) {
  const float W = 200, H = 12;
  struct Row {
    float pos, x, w;
  };
  // The segment is 0.3 of the width (60 units) and starts at pos × W, clipped to the bar. At 0.85
  // it starts at 170 and is cut to 30; at −0.1 it would start at −20, so 40 remains; at 1.2 it
  // starts at 240 and has zero width.
  const Row rows[] = {
      {-0.3f, 0, 0},   {-0.4f, 0, 0},    {-0.1f, 0, 40},  {0.0f, 0, 60},
      {0.5f, 100, 60}, {0.85f, 170, 30}, {1.0f, 200, 0},  {1.2f, 240, 0},
  };
  for (const auto& r : rows) {
    Rect s = layoutSeg(r.pos, W, H);
    EXPECT_NEAR(s.pos.x, r.x, 1e-3) << "pos " << r.pos;
    EXPECT_NEAR(s.size.x, r.w, 1e-3) << "pos " << r.pos;
    // The segment is 4 units tall, centred in the 12-unit bar.
    EXPECT_FLOAT_EQ(s.pos.y, 4) << "pos " << r.pos;
    EXPECT_FLOAT_EQ(s.size.y, 4);
  }
}

TEST(SlimProgress, TicksWrapAndStopKeepsThePosition) {
  slimProgress p;
  EXPECT_EQ(p.MinSize(), (Vec2{40, 12}));
  p.setPos(1.295f);
  // One tick adds 0.012. From 1.295 that passes the end, so the position wraps to −0.3.
  p.tick();
  EXPECT_FLOAT_EQ(p.pos(), -0.3f);
  p.tick();
  EXPECT_NEAR(p.pos(), -0.288f, 1e-5);
  // A whole sweep takes 1.6 / 0.012 ≈ 134 ticks, about 4 s at 30 ms.
  int ticks = 0;
  while (p.pos() < 1.29f && ticks < 1000) p.tick(), ++ticks;
  // Going from −0.288 to 1.29 at 0.012 per tick takes 1.578 / 0.012 = 131.5 steps, which rounds up
  // to 132.
  EXPECT_EQ(ticks, 132);

  p.setPos(0.1f);
  // setPos does not start the animation.
  EXPECT_FALSE(p.running());
  p.Start();
  p.Start();  // a second Start does nothing
  EXPECT_TRUE(p.running());
  // Start ticks in the background, so the test polls for up to 3 s until the position moves away
  // from 0.1.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (p.pos() == 0.1f && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  p.Stop();
  EXPECT_FALSE(p.running());
  const float stopped = p.pos();
  EXPECT_GT(stopped, 0.1f) << "the animation never ticked";
  // 100 ms is several 30 ms ticks, enough for a task that was still running to move the position.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(p.pos(), stopped) << "the task still runs after Stop";
  p.Stop();  // stopping a stopped bar does nothing
}

// ---- background ---------------------------------------------------------------

TEST(Ticker, OffsetStaysWithinTheRowWidth) {
  // A row drifting right starts at 0 and jumps to width - speed × 0.05.
  EXPECT_FLOAT_EQ(tickerStep(0, -1, 13, 500), 500 - 13 * 0.05f);
  // A row drifting right moves by speed × 0.05 each tick: 0.45 for speed 9.
  EXPECT_FLOAT_EQ(tickerStep(0, 1, 9, 500), 9 * 0.05f);
  // When the offset passes the width, the width is subtracted: 499.8 + 0.45 − 500 = 0.25.
  EXPECT_FLOAT_EQ(tickerStep(499.8f, 1, 9, 500), 499.8f + 0.45f - 500);
  EXPECT_EQ(tickerStep(0, 1, 9, 0), 0) << "an unmeasured row stays put";
  for (int dir : {1, -1})
    for (float speed : {9.f, 13.f, 17.f}) {
      float off = 0;
      // 20000 ticks wrap many times in both directions at every speed, and the offset must stay
      // within [0, width] throughout.
      for (int k = 0; k < 20000; ++k) {
        off = tickerStep(off, dir, speed, 731.5f);
        ASSERT_GE(off, 0) << "dir " << dir << " speed " << speed << " tick " << k;
        ASSERT_LE(off, 731.5f) << "dir " << dir << " speed " << speed << " tick " << k;
      }
    }
}

TEST_F(Headless, BackgroundRowsAndPlacement) {
  background b;  // not started: only the layout is under test
  // There are seven rows: the direction alternates starting with +1, and the speeds cycle 9, 13,
  // 17.
  ASSERT_EQ(b.rows().size(), 7u);
  const float speeds[] = {9, 13, 17, 9, 13, 17, 9};
  for (size_t i = 0; i < 7; ++i) {
    const auto& r = *b.rows()[i];
    EXPECT_EQ(r.dir, i % 2 == 0 ? 1 : -1) << i;
    EXPECT_EQ(r.speed, speeds[i]) << i;
    EXPECT_GT(r.width, 100) << i;
    EXPECT_TRUE(r.text.ends_with("  •  ")) << i;
  }
  EXPECT_EQ(b.rows()[3]->text, "DEAD SPACE  •  BALDUR'S GATE 3  •  RDR 2  •  STARFIELD  •  HELLDIVERS 2  •  CS2  •  ");
  b.tick();
  const auto& r1 = *b.rows()[1];
  // Row 1 drifts with direction −1 at speed 13, so its first tick wraps from 0 to width − 0.65.
  EXPECT_FLOAT_EQ(r1.off.load(), r1.width - 13 * 0.05f);
  for (int j = 0; j < 3; ++j) {
    // Copies of the row sit side by side at j × width − off, so together they cover the screen
    // with no gap. The y position is (i + 0.5) × height / 7 − 10: for row 1, 1.5 × 780 / 7 − 10 ≈
    // 157.1.
    Vec2 p = b.placeRow(1, j, 900, 780);
    EXPECT_FLOAT_EQ(p.x, j * r1.width - r1.off.load());
    EXPECT_FLOAT_EQ(p.y, 1.5f * 780 / 7 - 10);
  }
  EXPECT_EQ(b.glowRect(0, 900, 780), (Rect{{-260, -300}, {900, 800}}));
  EXPECT_EQ(b.glowRect(1, 900, 780), (Rect{{340, 300}, {900, 820}}));
  // The third glow is half the screen in each direction (450 × 390) and centred across: x = (900 −
  // 450) / 2 = 225.
  EXPECT_EQ(b.glowRect(2, 900, 780), (Rect{{225, 156}, {450, 390}}));
  EXPECT_EQ(b.MinSize(), (Vec2{10, 10}));
}

TEST_F(Headless, GlowsFadeFromTheirColourAtTheCentreToNothingAtTheRim) {
  // The fan: a centre vertex in the colour, rim vertices with alpha 0.
  RadialGlow glow(background::kGlow[0]);
  glow.Move({100, 50});
  glow.Resize({200, 100});
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  const int before = dl->VtxBuffer.Size;
  Painter p(dl, 1.0f);
  glow.paint(p, {});
  // The fan is 65 vertices: one centre vertex and 64 on the rim.
  ASSERT_EQ(dl->VtxBuffer.Size - before, 65);
  const ImDrawVert& centre = dl->VtxBuffer[before];
  // The centre is the position plus half the size: (100 + 100, 50 + 50).
  EXPECT_FLOAT_EQ(centre.pos.x, 200);
  EXPECT_FLOAT_EQ(centre.pos.y, 100);
  EXPECT_EQ(centre.col, background::kGlow[0].packed());
  for (int k = 1; k < 65; ++k) {
    const ImDrawVert& v = dl->VtxBuffer[before + k];
    // ImGui packs alpha into the top byte, so this checks that every rim vertex is fully
    // transparent.
    EXPECT_EQ(v.col >> 24, 0u) << "rim vertex " << k;
    const float dx = (v.pos.x - 200) / 100, dy = (v.pos.y - 100) / 50;
    // The rim is normalised by the half-axes 100 and 50, so every rim vertex must lie on the unit
    // ellipse.
    EXPECT_NEAR(dx * dx + dy * dy, 1, 1e-4) << "rim vertex " << k << " is off the ellipse";
  }

  // The still layer the window copies holds the same picture.
  background b;
  Bitmap bm = b.backdrop(900, 780, 1.0f);
  auto px = [&](int x, int y) {
    // The backdrop is stored row by row, w pixels per row, four bytes per pixel (RGBA).
    const uint8_t* q = &bm.rgba[(static_cast<size_t>(y) * bm.w + x) * 4];
    return std::array<int, 4>{q[0], q[1], q[2], q[3]};
  };
  EXPECT_EQ(px(880, 12), (std::array<int, 4>{5, 5, 16, 255})) << "outside every glow: the base colour";
  // The centre of the magenta glow: base blended with 46/255 of magenta
  // (the centre of the middle glow lies elsewhere).
  const float a = 46 / 255.f;
  auto c = px(190, 100);
  EXPECT_NEAR(c[0], 255 * a + 5 * (1 - a), 1.5);
  EXPECT_NEAR(c[1], 5 * (1 - a), 1.5);
  EXPECT_NEAR(c[2], 255 * a + 16 * (1 - a), 1.5);
  EXPECT_EQ(c[3], 255);
}

// ---- own layouts and containers --------------------------------------------

TEST_F(Headless, PadLayoutInsetsAndVanishesWithItsChildren) {
  auto child = std::make_shared<FixedCell>(Vec2{100, 20}, std::vector<ObjectPtr>{});
  auto p = pad(child, 12, 8, 4, 6);
  // The insets add to the child's size: 100 + 12 + 8 across and 20 + 4 + 6 down.
  EXPECT_EQ(p->MinSize(), (Vec2{120, 30}));
  p->Resize({300, 100});
  EXPECT_EQ(child->Position(), (Vec2{12, 4}));
  EXPECT_EQ(child->Size(), (Vec2{280, 90}));
  child->Hide();
  EXPECT_EQ(p->MinSize(), (Vec2{0, 0})) << "only hidden children: no room for the insets either";
}

TEST_F(Headless, MaxWidthCapsAndCentres) {
  auto child = std::make_shared<FixedCell>(Vec2{200, 50}, std::vector<ObjectPtr>{});
  auto hidden = std::make_shared<FixedCell>(Vec2{300, 10}, std::vector<ObjectPtr>{});
  hidden->Hide();
  maxWidth m(860, {child, hidden});
  m.Resize({500, 400});  // a window narrower than the cap
  EXPECT_EQ(child->Position(), (Vec2{0, 0}));
  EXPECT_EQ(child->Size(), (Vec2{500, 400}));
  m.Resize({1000, 400});
  // When the window is wider than the cap, the child is capped at 860 and centred: (1000 − 860) /
  // 2 = 70.
  EXPECT_EQ(child->Position(), (Vec2{70, 0}));
  EXPECT_EQ(child->Size(), (Vec2{860, 400}));
  // The widest child (300, even though hidden) and the tallest (50) set the minimum size.
  EXPECT_EQ(m.MinSize(), (Vec2{300, 50})) << "hidden children count, the cap does not";
}

TEST_F(Headless, BoxesSpaceVisibleChildrenByThePadding) {
  auto cell = [](float w, float h) { return std::make_shared<FixedCell>(Vec2{w, h}, std::vector<ObjectPtr>{}); };
  auto a = cell(50, 10), hidden = cell(70, 70), b = cell(30, 20);
  hidden->Hide();
  auto v = vbox({a, hidden, b});
  // The hidden child adds neither its height nor a gap: 10 + 4 + 20 = 34.
  EXPECT_EQ(v->MinSize(), (Vec2{50, 34}));
  v->Resize({200, 100});
  EXPECT_EQ(a->Position(), (Vec2{0, 0}));
  EXPECT_EQ(a->Size(), (Vec2{200, 10}));
  // Children are stretched to the box's width; b starts after a's 10 units and the 4-unit padding.
  EXPECT_EQ(b->Position(), (Vec2{0, 14}));

  // Spacers share what is left, so a button row centres its buttons.
  auto c = cell(40, 10), d = cell(60, 10);
  auto h = hbox({spacer(), c, d, spacer()});
  h->Resize({300, 30});
  // 300 - 40 - 60 - 3 × 4 padding = 188, 94 each side.
  EXPECT_FLOAT_EQ(c->Position().x, 94 + 4);
  EXPECT_FLOAT_EQ(d->Position().x, 94 + 4 + 40 + 4);
  EXPECT_EQ(c->Size(), (Vec2{40, 30}));
}

TEST_F(Headless, BorderPutsPiecesAroundTheCentre) {
  auto cell = [](float w, float h) { return std::make_shared<FixedCell>(Vec2{w, h}, std::vector<ObjectPtr>{}); };
  auto top = cell(10, 20), bottom = cell(10, 30), left = cell(40, 5), right = cell(50, 5), mid = cell(5, 5);
  Border b(top, bottom, left, right, mid);
  b.Resize({400, 300});
  EXPECT_EQ(top->Size(), (Vec2{400, 20}));
  // The bottom piece sits at 300 − 30 = 270.
  EXPECT_EQ(bottom->Position(), (Vec2{0, 270}));
  EXPECT_EQ(left->Position(), (Vec2{0, 24}));
  // The side pieces start at 20 + 4 = 24 and are 300 − 20 − 30 − 2 × 4 = 242 tall.
  EXPECT_EQ(left->Size(), (Vec2{40, 242}));
  EXPECT_EQ(right->Position(), (Vec2{350, 24}));
  EXPECT_EQ(mid->Position(), (Vec2{44, 24}));
  // The centre starts 40 + 4 from the left and is 400 − 40 − 50 − 8 = 302 wide.
  EXPECT_EQ(mid->Size(), (Vec2{302, 242}));
}

TEST_F(Headless, WrapLabelCentresEveryWrappedLine) {
  const std::string s =
      "Проверим интернет, UDP-порты, брандмауэр, VPN и антивирус и подскажем, почему не подключается Moonlight.";
  for (Align al : {Align::Leading, Align::Center}) {
    auto l = wrapLabel(s, al);
    // The height of 10 is smaller than the text needs; only the width of 220 decides where lines
    // break.
    l->Resize({220, 10});
    ASSERT_GE(l->lines().size(), 3u);
    std::string joined;
    for (const auto& line : l->lines()) {
      const float w = measureText(line.text, 14, {}).w;
      EXPECT_LE(w, 220) << line.text;
      if (al == Align::Center)
        EXPECT_NEAR(line.x, (220 - w) / 2, 0.01) << line.text;
      else
        EXPECT_EQ(line.x, 0) << line.text;
      // Joining the lines with single spaces must give the input back, so lines break only at
      // spaces and each break drops exactly one space.
      joined += (joined.empty() ? "" : " ") + line.text;
    }
    EXPECT_EQ(joined, s) << "wrapping lost or changed words";
    // The minimum height grows with the number of lines, so a taller label follows a narrower
    // width.
    EXPECT_FLOAT_EQ(l->MinSize().y, l->lines().size() * l->lineHeight());
  }
  // A word wider than the line is cut, between whole characters.
  auto lines = wrapLines("Ааааааааааааааааааааааааааааа", 60, 14, {});
  ASSERT_GT(lines.size(), 1u);
  for (const auto& line : lines) {
    EXPECT_LE(measureText(line, 14, {}).w, 60);
    // Each of these Cyrillic letters takes two bytes in UTF-8, so an odd byte count would mean a
    // letter was cut in half.
    EXPECT_EQ(line.size() % 2, 0u) << "a Cyrillic letter was split";
  }
}

TEST_F(Headless, ChipAndGradientLineShapes) {
  auto c = chip("Проблемы: 2", colError);
  const TextSize t = measureText("Проблемы: 2", 13, {.bold = true});
  // A chip is its bold 13-point text plus 24 units across and 8 down.
  EXPECT_EQ(c->MinSize(), (Vec2{t.w + 24, t.h + 8}));
  auto rect = std::dynamic_pointer_cast<RectObj>(c->Objects()[0]);
  ASSERT_NE(rect, nullptr);
  // The chip's first child is its rounded rectangle, which uses the chip colour at alpha 22 for
  // the fill and 120 for the outline.
  EXPECT_EQ(rect->fill, colError.withAlpha(22));
  EXPECT_EQ(rect->stroke, colError.withAlpha(120));
  EXPECT_EQ(rect->radius, 13);

  auto line = gradientLine(120);
  line->Resize({500, 10});
  auto cell = line->Objects()[0];
  // The 120 × 2 line is centred in 500 × 10: x = (500 − 120) / 2 = 190 and y = (10 − 2) / 2 = 4.
  EXPECT_EQ(cell->Position(), (Vec2{190, 4}));
  EXPECT_EQ(cell->Size(), (Vec2{120, 2}));
}

TEST_F(Headless, ImagesFitWithTheirAspectKept) {
  auto logo = logoImage();
  ASSERT_EQ(logo->pixelSize(), (Vec2{660, 300}));
  EXPECT_EQ(logo->fitted({330, 150}), (Rect{{0, 0}, {330, 150}}));
  // The header's 92 × 42 cell: width decides, the rest is split above and below.
  Rect small = logo->fitted({92, 42});
  EXPECT_FLOAT_EQ(small.size.x, 92);
  // At 92 wide the logo is 92 × 300 / 660 ≈ 41.82 tall, which leaves about 0.09 above and below
  // it.
  EXPECT_NEAR(small.size.y, 92 * 300.f / 660, 1e-4);
  EXPECT_NEAR(small.pos.y, (42 - small.size.y) / 2, 1e-4);
  // A tall box: height decides, centred across.
  EXPECT_EQ(logo->fitted({660, 600}), (Rect{{0, 150}, {660, 300}}));
  EXPECT_EQ(appIconImage()->pixelSize(), (Vec2{64, 64}));
  static const unsigned char junk[] = {1, 2, 3};
  // Bytes that do not decode as a PNG give a size of zero and an empty fitted rectangle, not an
  // error.
  PngImage broken(junk, sizeof junk);
  EXPECT_EQ(broken.pixelSize(), (Vec2{0, 0}));
  EXPECT_EQ(broken.fitted({100, 100}), (Rect{}));
}

TEST_F(Headless, ScrollKeepsTheOffsetWithinTheContent) {
  auto tall = std::make_shared<FixedCell>(Vec2{100, 1000}, std::vector<ObjectPtr>{});
  auto scroll = std::make_shared<VScroll>(tall);
  Painter p = paintAt(scroll, {300, 400});
  InputRouter router;
  // A negative wheel value scrolls down, so the offset grows and the content moves up by that
  // offset.
  router.routePointer(p, {150, 200}, false, false, -3);  // three wheel steps down
  EXPECT_GT(scroll->offset(), 0);
  EXPECT_EQ(tall->Position().y, -scroll->offset());
  scroll->scrollBy(5000);
  // 1000 units of content in a 400-unit view can scroll at most 600; any larger step stops there.
  EXPECT_EQ(scroll->offset(), 600);
  scroll->scrollBy(-9000);
  // A step past the top stops at 0.
  EXPECT_EQ(scroll->offset(), 0);
}

}  // namespace
}  // namespace zv::gui
