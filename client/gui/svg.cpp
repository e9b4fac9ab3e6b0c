// Sections: coloredSVG; path data parser (tokens, commands, curves, arcs);
// document reading (root tag, paths); rasterising through stb_truetype's
// scanline filler.
#include "client/gui/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

// The outline filler of stb_truetype, kept private to this file so it never
// clashes with the copy the ImGui library carries.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#if __has_include(<stb_truetype.h>)
#include <stb_truetype.h>
#else
#include <imstb_truetype.h>  // the copy ImGui ships, where stb itself is not installed
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zv::gui {

// ---- coloredSVG -----------------------------------------------------------

std::string hex2(uint8_t v) {
  // Two lower-case hex digits, high nibble first: 171 gives "ab".
  static const char digits[] = "0123456789abcdef";
  return {digits[v >> 4], digits[v & 15]};
}

// Cache key: the resource name, '-', then the four colour bytes as raw chars, so two tints of one
// icon get different keys.
std::string coloredSVG::Name() const {
  std::string n = res.name + "-";
  n += static_cast<char>(col.r);
  n += static_cast<char>(col.g);
  n += static_cast<char>(col.b);
  n += static_cast<char>(col.a);
  return n;
}

// Inserts a fill attribute with the RGB colour after each "<svg " and leaves alpha out.
// rasterizeSVG takes its colour from the root's fill, and attr returns the first match, so the
// inserted fill wins.
std::string coloredSVG::Content() const {
  const std::string from = "<svg ";
  const std::string to = "<svg fill=\"#" + hex2(col.r) + hex2(col.g) + hex2(col.b) + "\" ";
  std::string out;
  std::string_view src = res.content;
  size_t at = 0;
  while (true) {
    size_t hit = src.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(src.substr(at, hit - at));
    out += to;
    at = hit + from.size();
  }
  out.append(src.substr(at));
  return out;
}

// ---- path data ------------------------------------------------------------
namespace {

// A cursor over path data that reads command letters, numbers and arc flags. Each read skips
// whitespace and commas first.
class PathReader {
 public:
  explicit PathReader(std::string_view d) : d_(d) {}

  void skipSeparators() {
    while (i_ < d_.size() && (std::isspace(static_cast<unsigned char>(d_[i_])) || d_[i_] == ',')) ++i_;
  }
  bool atEnd() {
    skipSeparators();
    return i_ >= d_.size();
  }
  // A command letter at the cursor, or 0 when a number follows instead.
  char command() {
    skipSeparators();
    // 'e' and 'E' are refused as commands because they appear inside number exponents.
    if (i_ < d_.size() && std::isalpha(static_cast<unsigned char>(d_[i_])) && d_[i_] != 'e' && d_[i_] != 'E')
      return d_[i_++];
    return 0;
  }
  // Reads an optional sign, digits and an optional fraction, and needs at least one digit: "-" or
  // "." alone fails and restores the cursor. A second '.' ends the number, so "0.5.5" reads as 0.5
  // then .5. An exponent is taken only when digits follow it.
  bool number(float& out) {
    skipSeparators();
    size_t s = i_;
    if (i_ < d_.size() && (d_[i_] == '+' || d_[i_] == '-')) ++i_;
    bool digits = false;
    while (i_ < d_.size() && std::isdigit(static_cast<unsigned char>(d_[i_]))) ++i_, digits = true;
    if (i_ < d_.size() && d_[i_] == '.') {
      ++i_;
      while (i_ < d_.size() && std::isdigit(static_cast<unsigned char>(d_[i_]))) ++i_, digits = true;
    }
    if (!digits) {
      i_ = s;
      return false;
    }
    if (i_ < d_.size() && (d_[i_] == 'e' || d_[i_] == 'E')) {
      size_t e = i_ + 1;
      if (e < d_.size() && (d_[e] == '+' || d_[e] == '-')) ++e;
      if (e < d_.size() && std::isdigit(static_cast<unsigned char>(d_[e]))) {
        i_ = e;
        while (i_ < d_.size() && std::isdigit(static_cast<unsigned char>(d_[i_]))) ++i_;
      }
    }
    // strtof sees only the matched text, copied so that it is null-terminated.
    out = std::strtof(std::string(d_.substr(s, i_ - s)).c_str(), nullptr);
    return true;
  }
  // Arc flags are single digits and may touch the next number ("011 1").
  bool flag(bool& out) {
    skipSeparators();
    if (i_ < d_.size() && (d_[i_] == '0' || d_[i_] == '1')) {
      out = d_[i_++] == '1';
      return true;
    }
    return false;
  }
  // True when another number follows, so the last command repeats.
  bool numberAhead() {
    skipSeparators();
    return i_ < d_.size() && (std::isdigit(static_cast<unsigned char>(d_[i_])) || d_[i_] == '-' ||
                              d_[i_] == '+' || d_[i_] == '.');
  }
  size_t pos() const { return i_; }

 private:
  std::string_view d_;
  size_t i_ = 0;
};

// Turns path segments into polylines: cur is the contour being built and out holds the finished
// ones. A contour with fewer than 2 points is dropped.
struct Flattener {
  float tol;
  std::vector<SvgContour> out;
  SvgContour cur;

  void moveTo(SvgPoint p) {
    closeContour();
    cur.push_back(p);
  }
  void lineTo(SvgPoint p) { cur.push_back(p); }
  void closeContour() {
    if (cur.size() >= 2) out.push_back(std::move(cur));
    cur.clear();
  }
  // The step count grows with the square root of the control polygon's length over the tolerance,
  // clamped to 1..256: length 32 with tol 0.5 gives ceil(sqrt(8)) = 3. The curve functions double
  // this.
  int steps(float polyLen) const {
    int n = static_cast<int>(std::ceil(std::sqrt(polyLen / (8 * tol))));
    return std::clamp(n, 1, 256);
  }
  void cubicTo(SvgPoint p0, SvgPoint c1, SvgPoint c2, SvgPoint p3) {
    float len = std::hypot(c1.x - p0.x, c1.y - p0.y) + std::hypot(c2.x - c1.x, c2.y - c1.y) +
                std::hypot(p3.x - c2.x, p3.y - c2.y);
    int n = steps(len) * 2;
    // Samples from k 1, since the start point is already the last point of the contour.
    for (int k = 1; k <= n; ++k) {
      float t = static_cast<float>(k) / n, u = 1 - t;
      float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
      lineTo({a * p0.x + b * c1.x + c * c2.x + e * p3.x, a * p0.y + b * c1.y + c * c2.y + e * p3.y});
    }
  }
  void quadTo(SvgPoint p0, SvgPoint c, SvgPoint p2) {
    float len = std::hypot(c.x - p0.x, c.y - p0.y) + std::hypot(p2.x - c.x, p2.y - c.y);
    int n = steps(len) * 2;
    for (int k = 1; k <= n; ++k) {
      float t = static_cast<float>(k) / n, u = 1 - t;
      lineTo({u * u * p0.x + 2 * u * t * c.x + t * t * p2.x, u * u * p0.y + 2 * u * t * c.y + t * t * p2.y});
    }
  }
  // Endpoint arc to centre form, then sampled (the conversion of the SVG
  // implementation notes, with radii scaled up when they cannot reach).
  void arcTo(SvgPoint p1, float rx, float ry, float phiDeg, bool large, bool sweep, SvgPoint p2) {
    // A zero-length arc adds nothing, and a zero radius becomes a straight line to p2.
    if (p1.x == p2.x && p1.y == p2.y) return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
      lineTo(p2);
      return;
    }
    const double phi = phiDeg * std::numbers::pi / 180.0, cp = std::cos(phi), sp = std::sin(phi);
    const double dx = (p1.x - p2.x) / 2.0, dy = (p1.y - p2.y) / 2.0;
    const double x1p = cp * dx + sp * dy, y1p = -sp * dx + cp * dy;
    double rxd = rx, ryd = ry;
    const double lambda = (x1p * x1p) / (rxd * rxd) + (y1p * y1p) / (ryd * ryd);
    // lambda above 1 means the ellipse cannot reach both end points; scaling both radii by
    // sqrt(lambda) makes it fit exactly, with its centre at the midpoint.
    if (lambda > 1) {
      rxd *= std::sqrt(lambda);
      ryd *= std::sqrt(lambda);
    }
    double num = rxd * rxd * ryd * ryd - rxd * rxd * y1p * y1p - ryd * ryd * x1p * x1p;
    double den = rxd * rxd * y1p * y1p + ryd * ryd * x1p * x1p;
    double co = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
    // The two flags choose which of the two possible centres is used.
    if (large == sweep) co = -co;
    const double cxp = co * rxd * y1p / ryd, cyp = -co * ryd * x1p / rxd;
    const double cx = cp * cxp - sp * cyp + (p1.x + p2.x) / 2.0;
    const double cy = sp * cxp + cp * cyp + (p1.y + p2.y) / 2.0;
    auto angle = [](double ux, double uy, double vx, double vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double t1 = angle(1, 0, (x1p - cxp) / rxd, (y1p - cyp) / ryd);
    double dt = angle((x1p - cxp) / rxd, (y1p - cyp) / ryd, (-x1p - cxp) / rxd, (-y1p - cyp) / ryd);
    // dt is forced to the sweep direction, so the arc turns the requested way even when that takes
    // more than half a turn.
    if (!sweep && dt > 0) dt -= 2 * std::numbers::pi;
    if (sweep && dt < 0) dt += 2 * std::numbers::pi;
    int n = steps(static_cast<float>(std::fabs(dt) * std::max(rxd, ryd))) * 2;
    // Interior samples only; p2 itself is appended afterwards so the arc ends exactly on it.
    for (int k = 1; k < n; ++k) {
      double t = t1 + dt * k / n;
      double ex = rxd * std::cos(t), ey = ryd * std::sin(t);
      lineTo({static_cast<float>(cp * ex - sp * ey + cx), static_cast<float>(sp * ex + cp * ey + cy)});
    }
    lineTo(p2);
  }
};

Error pathError(std::string_view what, size_t at) {
  return Error("SVG path: " + std::string(what) + " at offset " + std::to_string(at));
}

}  // namespace

// Reads the commands in order, tracking the current point p, the subpath start and the last
// control point, and feeds each segment to the Flattener. Numbers with no new letter repeat the
// last command. Any malformed command fails the whole path, with the cursor offset in the message.
Result<std::vector<SvgContour>> parsePathData(std::string_view d, float tolerance) {
  PathReader rd(d);
  // A tolerance of zero or less falls back to 0.02 path units.
  Flattener fl{tolerance > 0 ? tolerance : 0.02f, {}, {}};
  SvgPoint p{}, start{}, lastCtl{};
  char prev = 0, cmd = 0;
  while (!rd.atEnd()) {
    char c = rd.command();
    if (c) {
      cmd = c;
    } else if (!cmd) {
      return unexpected(pathError("data does not start with a command", rd.pos()));
    } else if (cmd == 'M') {
      cmd = 'L';  // numbers after a move are implicit lines
    } else if (cmd == 'm') {
      cmd = 'l';
    } else if (cmd == 'Z' || cmd == 'z') {
      return unexpected(pathError("number after close", rd.pos()));
    }
    const bool rel = std::islower(static_cast<unsigned char>(cmd));
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd)));
    auto nums = [&](float* v, int n) {
      for (int k = 0; k < n; ++k)
        if (!rd.number(v[k])) return false;
      return true;
    };
    // Relative coordinates are offset from p as it stood before this segment moves it.
    auto absPt = [&](float x, float y) { return rel ? SvgPoint{p.x + x, p.y + y} : SvgPoint{x, y}; };
    float v[7];
    switch (up) {
      case 'M':
        if (!nums(v, 2)) return unexpected(pathError("bad move", rd.pos()));
        p = absPt(v[0], v[1]);
        start = p;
        fl.moveTo(p);
        break;
      case 'L':
        if (!nums(v, 2)) return unexpected(pathError("bad line", rd.pos()));
        p = absPt(v[0], v[1]);
        fl.lineTo(p);
        break;
      case 'H':
        if (!nums(v, 1)) return unexpected(pathError("bad horizontal line", rd.pos()));
        p.x = rel ? p.x + v[0] : v[0];
        fl.lineTo(p);
        break;
      case 'V':
        if (!nums(v, 1)) return unexpected(pathError("bad vertical line", rd.pos()));
        p.y = rel ? p.y + v[0] : v[0];
        fl.lineTo(p);
        break;
      case 'C': {
        if (!nums(v, 6)) return unexpected(pathError("bad curve", rd.pos()));
        SvgPoint c1 = absPt(v[0], v[1]), c2 = absPt(v[2], v[3]), e = absPt(v[4], v[5]);
        fl.cubicTo(p, c1, c2, e);
        lastCtl = c2;
        p = e;
        break;
      }
      case 'S': {
        if (!nums(v, 4)) return unexpected(pathError("bad smooth curve", rd.pos()));
        const char pu = static_cast<char>(std::toupper(static_cast<unsigned char>(prev)));
        // When the previous command was a cubic, the reflection of its second control point about
        // p; otherwise p itself.
        SvgPoint c1 = (pu == 'C' || pu == 'S') ? SvgPoint{2 * p.x - lastCtl.x, 2 * p.y - lastCtl.y} : p;
        SvgPoint c2 = absPt(v[0], v[1]), e = absPt(v[2], v[3]);
        fl.cubicTo(p, c1, c2, e);
        lastCtl = c2;
        p = e;
        break;
      }
      case 'Q': {
        if (!nums(v, 4)) return unexpected(pathError("bad quadratic curve", rd.pos()));
        SvgPoint c1 = absPt(v[0], v[1]), e = absPt(v[2], v[3]);
        fl.quadTo(p, c1, e);
        lastCtl = c1;
        p = e;
        break;
      }
      case 'T': {
        if (!nums(v, 2)) return unexpected(pathError("bad smooth quadratic curve", rd.pos()));
        const char pu = static_cast<char>(std::toupper(static_cast<unsigned char>(prev)));
        SvgPoint c1 = (pu == 'Q' || pu == 'T') ? SvgPoint{2 * p.x - lastCtl.x, 2 * p.y - lastCtl.y} : p;
        SvgPoint e = absPt(v[0], v[1]);
        fl.quadTo(p, c1, e);
        lastCtl = c1;
        p = e;
        break;
      }
      case 'A': {
        bool large = false, sweep = false;
        // An arc reads rx, ry and rotation, then the two flags, then the end point into v[3] and
        // v[4].
        if (!nums(v, 3) || !rd.flag(large) || !rd.flag(sweep) || !nums(v + 3, 2))
          return unexpected(pathError("bad arc", rd.pos()));
        SvgPoint e = absPt(v[3], v[4]);
        fl.arcTo(p, v[0], v[1], v[2], large, sweep, e);
        p = e;
        break;
      }
      case 'Z':
        fl.closeContour();
        p = start;
        // A drawing command right after a close starts from the subpath start.
        fl.cur.push_back(p);
        break;
      default:
        return unexpected(pathError(std::string("unknown command '") + cmd + "'", rd.pos()));
    }
    // prev stores the command after implicit M to L rewriting, which S and T check before
    // reflecting.
    prev = cmd;
  }
  // The last contour is kept even without a closing Z.
  fl.closeContour();
  return std::move(fl.out);
}

// ---- documents --------------------------------------------------------------
namespace {

// The value of attribute `name` inside one tag's text, or empty.
std::string_view attr(std::string_view tag, std::string_view name) {
  // A match counts only when whitespace comes before the name, so "fill" inside "xfill" is not
  // taken, and when '=' and a quoted value follow. Unquoted values are not read, and the first
  // valid match wins.
  size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    bool startOk = at > 0 && (std::isspace(static_cast<unsigned char>(tag[at - 1])));
    size_t eq = at + name.size();
    while (eq < tag.size() && std::isspace(static_cast<unsigned char>(tag[eq]))) ++eq;
    if (startOk && eq < tag.size() && tag[eq] == '=') {
      size_t q = eq + 1;
      while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
      if (q < tag.size() && (tag[q] == '"' || tag[q] == '\'')) {
        size_t end = tag.find(tag[q], q + 1);
        if (end != std::string_view::npos) return tag.substr(q + 1, end - q - 1);
      }
    }
    at += name.size();
  }
  return {};
}

// Each element `<name ...>` of the document, as its tag text.
std::vector<std::string_view> tags(std::string_view doc, std::string_view name) {
  // Requires whitespace, '>' or '/' after the name, so "<path" does not match "<pathx". Each tag's
  // text runs to the first '>'.
  std::vector<std::string_view> out;
  std::string open = "<" + std::string(name);
  size_t at = 0;
  while ((at = doc.find(open, at)) != std::string_view::npos) {
    size_t after = at + open.size();
    if (after < doc.size() && (std::isspace(static_cast<unsigned char>(doc[after])) || doc[after] == '>' || doc[after] == '/')) {
      size_t end = doc.find('>', after);
      if (end == std::string_view::npos) break;
      out.push_back(doc.substr(at, end - at + 1));
      at = end;
    } else {
      at = after;
    }
  }
  return out;
}

// Accepts #rrggbb or #rgb, where each short digit is multiplied by 17: f gives 255 and 8 gives
// 136. Any other form returns false and leaves rgb unchanged.
bool parseColor(std::string_view v, uint8_t rgb[3]) {
  if (v.size() == 7 && v[0] == '#') {
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<uint8_t>(std::strtoul(std::string(v.substr(1 + 2 * k, 2)).c_str(), nullptr, 16));
    return true;
  }
  if (v.size() == 4 && v[0] == '#') {
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<uint8_t>(std::strtoul(std::string(1, v[1 + k]).c_str(), nullptr, 16) * 17);
    return true;
  }
  return false;
}

}  // namespace

Result<Bitmap> rasterizeSVG(std::string_view svg, int side) {
  // Sides from 1 to 400 pixels only.
  if (side <= 0 || side > 400) return unexpected(Error("SVG: icon size out of range"));
  auto roots = tags(svg, "svg");
  if (roots.empty()) return unexpected(Error("SVG: no <svg> element"));
  // A root with no viewBox is treated as 0 0 24 24.
  float vb[4] = {0, 0, 24, 24};
  if (auto box = attr(roots[0], "viewBox"); !box.empty()) {
    PathReader rd(box);
    for (float& f : vb)
      if (!rd.number(f)) return unexpected(Error("SVG: bad viewBox"));
  }
  if (vb[2] <= 0 || vb[3] <= 0) return unexpected(Error("SVG: empty viewBox"));
  uint8_t rgb[3] = {0, 0, 0};
  // An absent or unreadable fill leaves the colour black.
  parseColor(attr(roots[0], "fill"), rgb);

  // A single scale from the larger viewBox side, which keeps the aspect ratio: a 24x24 box at 48
  // pixels gives 2.
  const float scale = side / std::max(vb[2], vb[3]);
  // stb's filler takes 16-bit coordinates: work in 1/64 pixel.
  constexpr float kSub = 64;
  std::vector<stbtt_vertex> verts;
  for (auto tag : tags(svg, "path")) {
    if (attr(tag, "fill") == "none") continue;
    auto d = attr(tag, "d");
    // The tolerance is 0.05 pixel expressed in path units. A bad path fails the whole icon.
    ASSIGN_OR_RETURN(auto contours, parsePathData(d, 0.05f / scale));
    for (const auto& c : contours) {
      for (size_t k = 0; k < c.size(); ++k) {
        stbtt_vertex v{};
        // Each contour opens with a move, so the filler starts a new outline.
        v.type = k == 0 ? STBTT_vmove : STBTT_vline;
        // Shifted by the viewBox origin, scaled, then multiplied by 64. A side of at most 400
        // keeps in-box values below 25600, within short.
        v.x = static_cast<short>(std::lround((c[k].x - vb[0]) * scale * kSub));
        v.y = static_cast<short>(std::lround((c[k].y - vb[1]) * scale * kSub));
        verts.push_back(v);
      }
    }
  }
  std::vector<uint8_t> cover(static_cast<size_t>(side) * side, 0);
  if (!verts.empty()) {
    stbtt__bitmap bm{side, side, side, cover.data()};
    // Scaling by 1/64 turns the subpixel coordinates back into pixels, and the coverage is written
    // to cover at one byte per pixel.
    stbtt_Rasterize(&bm, 0.35f, verts.data(), static_cast<int>(verts.size()), 1 / kSub, 1 / kSub, 0, 0, 0, 0, 0, nullptr);
  }
  Bitmap out;
  out.w = out.h = side;
  out.rgba.resize(cover.size() * 4);
  // Every pixel gets the same RGB and coverage becomes alpha, so uncovered pixels are fully
  // transparent.
  for (size_t k = 0; k < cover.size(); ++k) {
    out.rgba[k * 4 + 0] = rgb[0];
    out.rgba[k * 4 + 1] = rgb[1];
    out.rgba[k * 4 + 2] = rgb[2];
    out.rgba[k * 4 + 3] = cover[k];
  }
  return out;
}

}  // namespace zv::gui
