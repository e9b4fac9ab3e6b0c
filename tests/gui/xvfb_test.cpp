// The real window under a private virtual display: the title, the animated
// background and the widget gallery, with screenshots a person can open in
// <build>/screenshots.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/gui/window.h"
#include "tests/gui/gallery.h"
#include "tests/gui/virtual_display.h"
#include "tests/gui/x11_titles.h"

namespace zv::gui {
namespace {

struct Shot {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;  // top row first
  struct Px {
    int r, g, b;
  };
  Px at(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * w + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Reads the frame being drawn (before the swap), top row first.
Shot grab() {
  Shot s;
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  s.w = vp[2];
  s.h = vp[3];
  std::vector<unsigned char> raw(static_cast<size_t>(s.w) * s.h * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, s.w, s.h, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
  s.rgb.resize(raw.size());
  for (int y = 0; y < s.h; ++y)
    std::copy_n(&raw[static_cast<size_t>(s.h - 1 - y) * s.w * 3], s.w * 3, &s.rgb[static_cast<size_t>(y) * s.w * 3]);
  return s;
}

std::string shotPath(const std::string& name) {
  const char* bin = std::getenv("ZV_BINARY_DIR");
  std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "screenshots";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

void save(const Shot& s, const std::string& name) {
  stbi_flip_vertically_on_write(0);  // the window's own screenshot turns it on; grab() is top row first
  stbi_write_png(shotPath(name).c_str(), s.w, s.h, 3, s.rgb.data(), s.w * 3);
}

bool near(Shot::Px p, NRGBA c, int tol) {
  return std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol;
}

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ok()) GTEST_SKIP() << "Xvfb could not be started";
  }
  testing::VirtualDisplay display_;
};

TEST_F(XvfbTest, MainWindowHasItsTitleAndAnimatedBackground) {
  WindowOptions opts;
  std::vector<std::string> titles;
  Shot first, later;
  std::chrono::steady_clock::time_point t0;
  opts.onFrame = [&](int frame) {
    if (frame == 2) {
      first = grab();
      titles = testing::windowTitles();
      t0 = std::chrono::steady_clock::now();
    }
    // The tickers move 9 to 17 units a second: after a second every row has
    // drifted by whole glyphs.
    if (frame > 2 && std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(1200)) {
      later = grab();
      return true;
    }
    return false;
  };
  opts.closeAfterSeconds = 60;  // only if the loop stops being woken
  opts.screenshotPath = shotPath("main_window.png");
  ASSERT_EQ(runWindow(opts), 0);
  ASSERT_GT(first.w, 0);
  ASSERT_GT(later.w, 0) << "the loop drew no frame after a second: it is not woken by the tickers";
  save(first, "main_window_first.png");
  save(later, "main_window_later.png");

  EXPECT_NE(std::find(titles.begin(), titles.end(), std::string(kWindowTitle)), titles.end())
      << "titles seen: " << ::testing::PrintToString(titles);
  EXPECT_EQ(first.w, kWindowWidth);
  EXPECT_EQ(first.h, kWindowHeight);

  // Top right, away from every glow and above the first ticker row: the
  // plain background colour.
  EXPECT_TRUE(near(first.at(880, 12), colBg, 3)) << first.at(880, 12).r << "," << first.at(880, 12).g << ","
                                                  << first.at(880, 12).b;
  // The centre of the magenta glow (190, 100): red and blue lifted, green not.
  auto g1 = first.at(190, 100);
  EXPECT_GT(g1.r, 35);
  EXPECT_GT(g1.b, 40);
  EXPECT_LT(g1.g, 20);
  // The cyan glow in the lower right lifts green and blue over red.
  auto g2 = first.at(kWindowWidth - 110, kWindowHeight - 40);
  EXPECT_GT(g2.g, g2.r + 15);
  EXPECT_GT(g2.b, g2.r + 15);

  // The ticker rows drift: the band of the first row differs between frames.
  int changed = 0;
  for (int y = 40; y < 70; ++y)
    for (int x = 0; x < first.w; ++x) {
      auto a = first.at(x, y), b = later.at(x, y);
      if (std::abs(a.g - b.g) > 4) ++changed;
    }
  EXPECT_GT(changed, 200) << "the first ticker row did not move";
}

TEST_F(XvfbTest, GalleryDrawsPillStatesIconsAndProgress) {
  testing::Gallery g;
  Shot shot, later;
  // Where the pills were drawn, read while the window (and its fonts) live.
  struct Placed {
    Rect at;
    PillGeometry geo;
  };
  std::map<const pillButton*, Placed> placed;
  std::chrono::steady_clock::time_point t0;
  WindowOptions opts;
  opts.content = [&](UiQueue& q) {
    g = testing::buildGallery(q);
    return g.root;
  };
  opts.onFrame = [&](int frame) {
    if (frame == 4) {
      shot = grab();
      t0 = std::chrono::steady_clock::now();
      for (const auto& b : {g.primary, g.primaryHovered, g.primaryDisabled, g.primaryDisabledHovered})
        placed[b.get()] = {b->paintedRect(), b->geometry(b->paintedRect().size)};
    }
    if (frame > 4 && std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(600)) {
      later = grab();
      return true;
    }
    return false;
  };
  opts.closeAfterSeconds = 60;
  ASSERT_EQ(runWindow(opts), 0);
  ASSERT_GT(shot.w, 0);
  ASSERT_GT(later.w, 0);
  save(shot, "gallery.png");

  ASSERT_EQ(placed.size(), 4u);
  auto outlineTop = [&](const std::shared_ptr<pillButton>& b) {
    const Rect r = placed[b.get()].at;
    const PillGeometry& geo = placed[b.get()].geo;
    int x = static_cast<int>(r.pos.x + r.size.x / 2);
    int y = static_cast<int>(r.pos.y + geo.bg.pos.y);
    return shot.at(x, y);
  };
  // An enabled primary pill has a full-strength cyan outline; disabled, a third.
  auto on = outlineTop(g.primary), off = outlineTop(g.primaryDisabled);
  EXPECT_GT(on.g, 170) << on.r << "," << on.g << "," << on.b;
  EXPECT_GT(on.b, 200);
  EXPECT_LT(off.g, on.g - 60) << off.g;
  // Hovered and disabled: the same dim outline as disabled alone.
  auto offHover = outlineTop(g.primaryDisabledHovered);
  EXPECT_NEAR(offHover.g, off.g, 6);

  // The glow ring above a hovered primary pill is brighter than the plain one.
  auto glowAt = [&](const std::shared_ptr<pillButton>& b) {
    const Rect r = placed[b.get()].at;
    const PillGeometry& geo = placed[b.get()].geo;
    return shot.at(static_cast<int>(r.pos.x + r.size.x / 2), static_cast<int>(r.pos.y + geo.glow.pos.y + 1));
  };
  EXPECT_GT(glowAt(g.primaryHovered).g, glowAt(g.primary).g + 10);

  // The play icon is rasterised and recoloured bright: a solid patch of
  // near-white pixels inside its box (the pill behind it is dark).
  {
    const Rect r = placed[g.primary.get()].at;
    const PillGeometry& geo = placed[g.primary.get()].geo;
    ASSERT_TRUE(geo.icon.has_value());
    int bright = 0;
    for (int y = int(r.pos.y + geo.icon->pos.y); y < int(r.pos.y + geo.icon->pos.y + geo.icon->size.y); ++y)
      for (int x = int(r.pos.x + geo.icon->pos.x); x < int(r.pos.x + geo.icon->pos.x + geo.icon->size.x); ++x) {
        auto px = shot.at(x, y);
        if (px.r > 215 && px.g > 225 && px.b > 225) ++bright;
      }
    EXPECT_GT(bright, 8) << "no solid icon pixels";  // the 17-unit triangle has about 40 px
  }

  // The running progress bar moved between the two frames.
  int changed = 0;
  for (int y = 0; y < shot.h; ++y)
    for (int x = 0; x < shot.w; ++x)
      if (std::abs(shot.at(x, y).r - later.at(x, y).r) > 40) ++changed;
  EXPECT_GT(changed, 50);
}

}  // namespace
}  // namespace zv::gui
