// What the PC's video adapter can decode, judged from its name and vendor.
#pragma once

#include <cstdint>
#include <utility>

#include "client/report/model.h"

namespace zv {

struct GPUCaps {
  bool HW = false;     // a known vendor's adapter that decodes the stream in hardware
  bool HEVC = false;   // it also decodes HEVC in hardware
  bool Weak = false;   // old or low-end: the processor may decode better
  int64_t Score = 0;   // only for choosing among adapters
};

// Capabilities of one adapter from its Name and Vendor ("intel", "nvidia",
// "amd"; anything else: nothing known).
GPUCaps capsOf(const GPU& g);

// The adapter the advice is based on: among the adapters that drive a
// display (all adapters when none does) the first with the highest score.
// No adapter: an empty GPU and all-false capabilities.
std::pair<GPU, GPUCaps> pickGPU(const HWInfo& hw);

}  // namespace zv
