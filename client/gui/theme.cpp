// Sections: palette lookup; sizes; icons; fonts and measuring; ImGui style.
#include "client/gui/theme.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

// Backs the theme with name tables for colours and sizes, embedded icon sources, and font faces
// baked into an ImGui atlas. loadFonts fills three face lists (regular, bold, monospace), each
// keyed by size in units. zvTheme::font and measureText pick the nearest baked face from those
// lists, so both give nothing before loadFonts and after unloadFonts. The UI scale is kept in an
// atomic: faces are baked at size × scale pixels and measureText divides the scale back out.
// applyToImGui reads the same tables and scales the style last.
extern const unsigned char zv_font_regular[];
extern const std::size_t zv_font_regular_size;
extern const unsigned char zv_font_bold[];
extern const std::size_t zv_font_bold_size;
extern const unsigned char zv_font_mono[];
extern const std::size_t zv_font_mono_size;

// Every icon symbol in the order of IconName; this one list declares the embedded bytes and builds
// zvTheme::icon's table, so a new icon goes into both this list and the enum at the same position.
#define ZV_ICON_SYMBOLS(X)                                                   \
  X(info) X(account_circle) X(play_arrow) X(content_copy) X(forward_to_inbox) \
  X(settings) X(history) X(check_circle) X(warning) X(error)                  \
  X(arrow_drop_down) X(chevron_right) X(logout) X(computer)
#define ZV_DECLARE_ICON(n)                    \
  extern const unsigned char zv_icon_##n[];   \
  extern const std::size_t zv_icon_##n##_size;
ZV_ICON_SYMBOLS(ZV_DECLARE_ICON)
#undef ZV_DECLARE_ICON

namespace zv::gui {
namespace {

struct NamedColor {
  std::string_view name;
  NRGBA col;
};
// Searched linearly and the first match wins. Every name applyToImGui passes to color() is in this
// table, which is what lets it dereference the result.
constexpr NamedColor kColors[] = {
    {"background", colBg},
    {"foreground", colText},
    {"primary", colAccent},
    {"hyperlink", colAccent},
    {"success", colAccent},
    {"button", colButton},
    {"hover", {2, 207, 243, 40}},
    {"focus", {2, 207, 243, 120}},
    {"selection", {2, 207, 243, 70}},
    {"separator", colLine},
    {"scrollBar", {2, 207, 243, 90}},
    {"inputBorder", {2, 207, 243, 90}},
    {"inputBackground", {6, 20, 30, 230}},
    {"menuBackground", {7, 24, 34, 255}},
    {"overlayBackground", {7, 24, 34, 255}},
    {"shadow", {0, 0, 0, 120}},
    {"disabled", colMuted},
    {"placeholder", colMuted},
    {"warning", colWarn},
    {"error", colError},
};

struct NamedSize {
  std::string_view name;
  float size;
};
constexpr NamedSize kSizes[] = {
    {"text", 14},          {"scrollBar", 6},     {"scrollBarSmall", 3},
    {"inputRadius", 10},   {"selectionRadius", 6},
    // The toolkit defaults the screens rely on.
    {"padding", 4},        {"innerPadding", 8},  {"iconInline", 20},
    {"lineSpacing", 4},    {"separatorThickness", 1},
    {"inputBorder", 1},    {"headingText", 24},  {"subHeadingText", 18},
    {"captionText", 11},
};

// Relaxed ordering is enough because only the float itself is shared; no other data is published
// with it.
std::atomic<float> gScale{1.0f};

struct BakedFont {
  float size;
  ImFont* font;
};
// Written only by loadFonts on the UI thread before any text is drawn.
std::vector<BakedFont> gRegular, gBold, gMono;

// The nearest baked size wins, and a tie keeps the earlier entry. Regular sizes are stored as 14,
// 12, 13, 15, 16, 20, 22, 32, so a request for 18 gets 16: both 16 and 20 are 2 away. An empty set
// returns nullptr.
ImFont* pick(const std::vector<BakedFont>& set, float size) {
  ImFont* best = nullptr;
  float bestDiff = 1e9f;
  for (const auto& b : set) {
    float d = std::fabs(b.size - size);
    if (d < bestDiff) {
      bestDiff = d;
      best = b.font;
    }
  }
  return best;
}

// Latin with Latin-1, Cyrillic, and the punctuation the texts use
// (« » © × — – ‘ ’ “ ” „ • … № ≈).
const ImWchar kRanges[] = {
    0x0020, 0x00FF, 0x0400, 0x04FF, 0x2010, 0x2027, 0x2116, 0x2116,
    0x2190, 0x2193, 0x2248, 0x2248, 0,
};

}  // namespace

std::optional<NRGBA> zvTheme::color(std::string_view name) {
  for (const auto& c : kColors)
    if (c.name == name) return c.col;
  return std::nullopt;
}

float zvTheme::size(std::string_view name) {
  for (const auto& s : kSizes)
    if (s.name == name) return s.size;
  return 0;
}

ImFont* zvTheme::font(TextStyle style, float size) {
  // Italic has no face of its own and falls through to the upright one.
  if (style.monospace) return pick(gMono, size);
  return pick(style.bold ? gBold : gRegular, size);
}

const Resource& zvTheme::icon(IconName name) {
// Built on the first call; each entry is named after its symbol plus ".svg" and owns a copy of the
// embedded bytes.
#define ZV_ICON_RES(n) Resource{#n ".svg", std::string(reinterpret_cast<const char*>(zv_icon_##n), zv_icon_##n##_size)},
  static const Resource all[] = {ZV_ICON_SYMBOLS(ZV_ICON_RES)};
#undef ZV_ICON_RES
  // The order of kAllIcons and of the symbol list is the same.
  return all[static_cast<int>(name)];
}

bool loadFonts(ImFontAtlas* atlas, float scale) {
  // Clearing the atlas frees the old faces, so the three lists are emptied too; otherwise font()
  // could hand out freed pointers.
  atlas->Clear();
  gRegular.clear();
  gBold.clear();
  gMono.clear();
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes live in the program image
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  bool ok = true;
  // A failed face clears ok but does not stop the others. A face is baked at round(size × scale)
  // pixels, e.g. 13 at scale 1.5 becomes 20 px, yet it is stored under its unit size so that
  // pick() compares units.
  auto add = [&](const unsigned char* data, std::size_t n, float size, std::vector<BakedFont>& set) {
    ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(n),
                                            std::round(size * scale), &cfg, kRanges);
    if (!f) {
      ok = false;
      return;
    }
    set.push_back({size, f});
  };
  // The first face added is ImGui's default font: regular 14, the theme's text size.
  add(zv_font_regular, zv_font_regular_size, 14, gRegular);
  for (float s : kFontSizes) {
    // 14 is skipped because the default face above already baked it; bold has no such entry, so
    // its 14 is added here.
    if (s != 14) add(zv_font_regular, zv_font_regular_size, s, gRegular);
    add(zv_font_bold, zv_font_bold_size, s, gBold);
  }
  for (float s : kMonoSizes) add(zv_font_mono, zv_font_mono_size, s, gMono);
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  // Building the texture data is what rasterises the glyphs; a null pixel pointer means the build
  // failed.
  atlas->GetTexDataAsRGBA32(&px, &w, &h);
  return ok && px != nullptr;
}

void unloadFonts() {
  gRegular.clear();
  gBold.clear();
  gMono.clear();
}

// The face is asked for size × scale pixels and the result is divided by scale. At scale 2, a
// 14-unit text is measured at 28 px and returned in units. The huge max width and zero wrap width
// mean no wrapping.
TextSize measureText(std::string_view text, float size, TextStyle style) {
  ImFont* f = zvTheme::font(style, size);
  if (!f) return {};
  float s = uiScale();
  ImVec2 v = f->CalcTextSizeA(size * s, 1e9f, 0.0f, text.data(), text.data() + text.size());
  return {v.x / s, v.y / s};
}

float uiScale() { return gScale.load(std::memory_order_relaxed); }
// A non-positive scale falls back to 1, so unit-to-pixel products never collapse to zero or flip
// sign.
void setUiScale(float scale) { gScale.store(scale > 0 ? scale : 1.0f, std::memory_order_relaxed); }

void zvTheme::applyToImGui() {
  ImGuiStyle& st = ImGui::GetStyle();
  ImGui::StyleColorsDark(&st);  // names the theme leaves alone keep the dark defaults
  auto v4 = [](NRGBA c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); };
  auto named = [&](const char* n) { return v4(*color(n)); };
  ImVec4* c = st.Colors;
  c[ImGuiCol_Text] = named("foreground");
  c[ImGuiCol_TextDisabled] = named("disabled");
  c[ImGuiCol_WindowBg] = ImVec4(0, 0, 0, 0);  // the background widget paints the window
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = named("menuBackground");
  c[ImGuiCol_Border] = named("separator");
  c[ImGuiCol_FrameBg] = named("inputBackground");
  c[ImGuiCol_FrameBgHovered] = named("hover");
  c[ImGuiCol_FrameBgActive] = named("focus");
  c[ImGuiCol_Button] = named("button");
  c[ImGuiCol_ButtonHovered] = named("hover");
  c[ImGuiCol_ButtonActive] = named("focus");
  c[ImGuiCol_Header] = named("selection");
  c[ImGuiCol_HeaderHovered] = named("hover");
  c[ImGuiCol_HeaderActive] = named("focus");
  c[ImGuiCol_CheckMark] = named("primary");
  c[ImGuiCol_SliderGrab] = named("primary");
  c[ImGuiCol_SliderGrabActive] = named("focus");
  c[ImGuiCol_Separator] = named("separator");
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = named("scrollBar");
  c[ImGuiCol_ScrollbarGrabHovered] = named("focus");
  c[ImGuiCol_ScrollbarGrabActive] = named("focus");
  c[ImGuiCol_TextSelectedBg] = named("selection");
  c[ImGuiCol_ModalWindowDimBg] = named("shadow");
  c[ImGuiCol_NavHighlight] = named("focus");
  c[ImGuiCol_TitleBg] = named("overlayBackground");
  c[ImGuiCol_TitleBgActive] = named("overlayBackground");
  // The sizes below are written in units. ScaleAllSizes at the end turns them into pixels, so it
  // has to stay after every assignment.
  st.ScrollbarSize = size("scrollBar");
  st.FrameRounding = size("inputRadius");
  st.PopupRounding = size("inputRadius");
  st.GrabRounding = size("selectionRadius");
  st.ScrollbarRounding = size("scrollBar") / 2;
  st.ItemSpacing = ImVec2(size("padding"), size("lineSpacing"));
  st.ItemInnerSpacing = ImVec2(size("padding"), size("padding"));
  st.FramePadding = ImVec2(size("innerPadding"), size("padding"));
  st.WindowPadding = ImVec2(size("innerPadding"), size("innerPadding"));
  st.FrameBorderSize = size("inputBorder");
  st.ScaleAllSizes(uiScale());
}

}  // namespace zv::gui
