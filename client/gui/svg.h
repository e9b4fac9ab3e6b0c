// Icons: recolouring an SVG source (coloredSVG) and rasterising it.
//
// The rasteriser reads the <path d="..."> elements of an icon and the root
// fill colour; path data may use every command (M L H V C S Q T A Z, absolute
// and relative, with implicit repeats). Shapes fill with the non-zero
// winding rule, so holes drawn in the opposite direction stay open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "client/gui/theme.h"

namespace zv::gui {

// One colour byte as two lower-case hexadecimal digits.
std::string hex2(uint8_t v);

// An icon recoloured: the same source in another colour is another resource.
struct coloredSVG {
  Resource res;
  NRGBA col;
  // The source's name, "-", then the raw bytes red, green, blue, alpha.
  std::string Name() const;
  // The source with every "<svg " turned into "<svg fill="#rrggbb" ".
  std::string Content() const;
};

// A point in the icon's own coordinates.
struct SvgPoint {
  float x = 0, y = 0;
};
// A closed outline: straight segments only (curves and arcs are already
// flattened into short lines).
using SvgContour = std::vector<SvgPoint>;

// Parses SVG path data into flattened contours. `tolerance` is the largest
// distance in path units between a curve and its chords.
Result<std::vector<SvgContour>> parsePathData(std::string_view d, float tolerance = 0.02f);

// Straight-alpha RGBA pixels, row-major, top row first.
struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  uint8_t alphaAt(int x, int y) const { return rgba[(static_cast<size_t>(y) * w + x) * 4 + 3]; }
};

// Rasterises an SVG document into a side × side bitmap: its viewBox
// (default 0 0 24 24) is scaled to fit, every path is filled with the root
// fill (black when absent). Errors name what could not be read.
Result<Bitmap> rasterizeSVG(std::string_view svg, int side);

}  // namespace zv::gui
