// The window's look: the palette, zvTheme (colours, fonts, sizes, icons),
// and the font atlas every text of the window is drawn with.
//
// Sections: colours and palette; zvTheme; fonts; UI scale.
//
// Sizes everywhere in the GUI are device-independent units; the drawing
// multiplies them by uiScale() (the window's content scale), and fonts are
// baked at size × uiScale() so HiDPI text stays sharp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ImFont;
struct ImFontAtlas;

namespace zv::gui {

// 8-bit red, green, blue and straight (non-premultiplied) alpha.
struct NRGBA {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  constexpr NRGBA withAlpha(uint8_t alpha) const { return {r, g, b, alpha}; }
  constexpr bool operator==(const NRGBA&) const = default;
  // ImGui's packed colour (IM_COL32 layout: A in the top byte, R in the low).
  constexpr uint32_t packed() const {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(g) << 8 | uint32_t(r);
  }
};

inline constexpr NRGBA colBg{5, 5, 16, 255};
inline constexpr NRGBA colHeroCard{6, 22, 32, 200};
inline constexpr NRGBA colCard{7, 27, 38, 235};
inline constexpr NRGBA colLine{2, 207, 243, 60};
inline constexpr NRGBA colAccent{2, 207, 243, 255};
inline constexpr NRGBA colButton{2, 207, 243, 30};
inline constexpr NRGBA colText{220, 248, 255, 240};
inline constexpr NRGBA colMuted{200, 236, 246, 170};
inline constexpr NRGBA colBright{240, 252, 255, 255};
inline constexpr NRGBA colWarn{255, 193, 7, 255};
inline constexpr NRGBA colError{255, 92, 108, 255};
inline constexpr NRGBA colHeader{5, 5, 16, 190};
// The magenta counterpart of the accent, used by gradients and glows.
inline constexpr NRGBA colMagenta{255, 0, 255, 255};

// A text style as the toolkit asks for it. There is no italic face: an
// italic request is drawn upright.
struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool monospace = false;
};

// A resource carried in the program: a name and its bytes (SVG text for icons).
struct Resource {
  std::string name;
  std::string content;
};

// The theme's standard icons.
enum class IconName {
  Info, Account, Play, Copy, SendMail, Settings, History, Confirm, Warning,
  Error, DropDownArrow, MenuExpandArrow, Logout, Computer,
};
inline constexpr IconName kAllIcons[] = {
    IconName::Info, IconName::Account, IconName::Play, IconName::Copy,
    IconName::SendMail, IconName::Settings, IconName::History, IconName::Confirm,
    IconName::Warning, IconName::Error, IconName::DropDownArrow,
    IconName::MenuExpandArrow, IconName::Logout, IconName::Computer};

// The application theme. Every answer is a pure function of its question.
struct zvTheme {
  // The colour for a theme colour name; nullopt for a name the theme does
  // not set, meaning the toolkit's default (always its dark variant).
  static std::optional<NRGBA> color(std::string_view name);
  // A theme size in units; names the theme does not set get the toolkit's
  // defaults ("padding" 4, "innerPadding" 8, "iconInline" 20,
  // "lineSpacing" 4, ...); an unknown name gives 0.
  static float size(std::string_view name);
  // The face for a style at a size in units: bold or regular Nunito, or the
  // monospace face; nullptr until loadFonts has run.
  static ImFont* font(TextStyle style, float size);
  // The SVG source of a standard icon. Its shapes carry no fill of their
  // own, so coloredSVG's root fill colours all of them.
  static const Resource& icon(IconName name);
  // Puts the palette and sizes into the current ImGui context's style.
  static void applyToImGui();
};

// Bakes Nunito Regular and Bold at every size the screens use (12, 13, 14,
// 15, 16, 20, 22, 32) and the monospace face (12, 13, 14) into the atlas,
// each at size × scale pixels, with Latin, Cyrillic and the punctuation the
// texts use. Replaces whatever the atlas held. Returns false when a face
// could not be added.
bool loadFonts(ImFontAtlas* atlas, float scale);

// Forgets the faces of loadFonts; call before the atlas goes away (with its
// ImGui context). Text then measures {0, 0} instead of reading freed faces.
void unloadFonts();

// The sizes baked by loadFonts, in units.
inline constexpr float kFontSizes[] = {12, 13, 14, 15, 16, 20, 22, 32};
inline constexpr float kMonoSizes[] = {12, 13, 14};

// Text measured in units with the face the theme picks for (style, size).
// {0, 0} before loadFonts.
struct TextSize {
  float w = 0, h = 0;
};
TextSize measureText(std::string_view text, float size, TextStyle style);

// Units to pixels. Set once by the window from its content scale.
float uiScale();
void setUiScale(float scale);

}  // namespace zv::gui
