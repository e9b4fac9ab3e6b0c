// capsOf over adapter names of every branch, and pickGPU's choice.
#include <gtest/gtest.h>

#include "client/advice/gpu_caps.h"

namespace zv {
namespace {

// Each row feeds one adapter name through capsOf under a vendor key; the expected columns show
// that the same vendor splits into score bands, for example Intel at 60, 40 or 20 and NVIDIA at
// 90, 70, 50 or 30. Weak is set only on the lowest band of each vendor.
TEST(CapsOf, Table) {
  struct Row {
    const char* vendor;
    const char* name;
    // hw, hevc and weak are compared against GPUCaps::HW, HEVC and Weak; score is compared against
    // GPUCaps::Score.
    bool hw, hevc, weak;
    int64_t score;
  } rows[] = {
      {"intel", "Intel(R) HD Graphics 620", true, true, false, 60},
      {"intel", "Intel(R) HD Graphics", true, false, true, 20},
      {"intel", "  Intel(R)   HD  Graphics ", true, false, true, 20},
      {"intel", "Intel(R) HD Graphics 4600", true, false, false, 40},
      {"intel", "Intel(R) UHD Graphics 630", true, true, false, 60},
      {"intel", "Intel(R) Iris(R) Xe Graphics", true, true, false, 60},
      {"intel", "Intel(R) Iris(R) Pro Graphics 580", true, true, false, 60},
      {"intel", "Intel(R) Arc(TM) A770 Graphics", true, true, false, 60},
      {"intel", "Intel(R) HD Graphics 3000", true, false, true, 20},
      {"intel", "Mobile Intel(R) GMA 4500", true, false, true, 20},
      {"intel", "Intel(R) HD Graphics 5000", true, false, false, 40},  // four digits: not the 500 series
      {"nvidia", "NVIDIA GeForce RTX 3060", true, true, false, 90},
      {"nvidia", "NVIDIA GeForce GTX 1650", true, true, false, 90},
      {"nvidia", "NVIDIA GeForce MX150", true, true, false, 90},
      {"nvidia", "NVIDIA GeForce MX 250", true, true, false, 90},
      {"nvidia", "NVIDIA GeForce MX130", true, false, true, 30},
      {"nvidia", "NVIDIA GeForce GTX 960", true, true, false, 70},
      {"nvidia", "NVIDIA GeForce GT 730", true, false, true, 30},
      {"nvidia", "NVIDIA GeForce GTX 780", true, false, false, 50},
      {"nvidia", "NVIDIA® GeForce™ RTX™ 4070", true, true, false, 90},
      {"amd", "AMD Radeon RX 580", true, true, false, 80},
      {"amd", "AMD Radeon RX 6700 XT", true, true, false, 80},
      {"amd", "AMD Radeon(TM) Graphics", true, true, false, 80},
      {"amd", "AMD Radeon RX 380", true, false, false, 50},
      {"amd", "AMD Radeon HD 6450", true, false, true, 30},
      {"amd", "AMD Radeon R7 250", true, false, false, 50},
      {"amd", "AMD Radeon R9 290", true, false, false, 50},
      {"none", "Microsoft Basic Display Adapter", false, false, false, 0},
      {"other", "Virtual Display", false, false, false, 0},
      {"NVIDIA", "NVIDIA GeForce RTX 3060", false, false, false, 0},  // vendor key compared exactly
      {"", "", false, false, false, 0},
  };
  // Rows with vendor "none", "other", an upper-case "NVIDIA" or an empty string all expect zero
  // caps, even when the name is a capable card.
  for (const Row& r : rows) {
    // The trace names the failing row, because every row shares the same four EXPECTs.
    SCOPED_TRACE(std::string(r.vendor) + " / " + r.name);
    // The fifth GPU field is the display flag that pickGPU reads; capsOf is given true here, and
    // its result should depend only on vendor and name.
    GPUCaps c = capsOf(GPU{r.name, r.vendor, "", 0, true});
    EXPECT_EQ(c.HW, r.hw);
    EXPECT_EQ(c.HEVC, r.hevc);
    EXPECT_EQ(c.Weak, r.weak);
    EXPECT_EQ(c.Score, r.score);
  }
}

// pickGPU first narrows the list to adapters with a display attached, falling back to all of them
// when none has one. It then keeps the highest capsOf score, and on a tie it keeps the earlier
// entry.
TEST(PickGPU, Table) {
  // strong scores 90 but has no display, so it loses to weak (30) in the first row. That shows the
  // display filter runs before scoring.
  GPU strong{"NVIDIA GeForce RTX 3060", "nvidia", "", 0, false};
  GPU weak{"NVIDIA GeForce GT 730", "nvidia", "", 0, true};
  GPU intel{"Intel(R) UHD Graphics 630", "intel", "", 0, true};
  GPU amd{"AMD Radeon RX 580", "amd", "", 0, true};
  // basic scores 0 and has no display; the fourth row shows that once nothing has a display,
  // strong (90) beats it.
  GPU basic{"Microsoft Basic Display Adapter", "none", "", 0, false};
  struct Row {
    const char* name;
    std::vector<GPU> gpus;
    std::string want;
    int64_t score;
  } rows[] = {
      {"strong without display, weak with display: the weak one", {strong, weak}, weak.Name, 30},
      {"best score among displays", {weak, intel, amd}, amd.Name, 80},
      {"equal scores: first", {amd, GPU{"AMD Radeon RX 6600", "amd", "", 0, true}}, amd.Name, 80},
      {"no display at all: all considered", {basic, strong}, strong.Name, 90},
      {"one unknown adapter is still kept", {basic}, basic.Name, 0},
      {"no adapter", {}, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HWInfo hw;
    hw.GPUs = r.gpus;
    // With an empty list, g has an empty Name and c has Score 0 rather than failing.
    auto [g, c] = pickGPU(hw);
    EXPECT_EQ(g.Name, r.want);
    EXPECT_EQ(c.Score, r.score);
  }
}

}  // namespace
}  // namespace zv
