/*
 * Turns the inventory script's output into an HWInfo: collectHW runs the script through psJSON,
 * readJSON decodes each row, and hwFromRows folds the rows in order, classifying adapters with
 * gpuVendor and isVirtualGPU.
 */
#include "client/hardware/hardware.h"

#include <chrono>

#include "client/powershell/powershell.h"
#include "client/report/text_case.h"

namespace zv {

void readJSON(const json::Value& v, HWRow& out, json::Decoder& d) {
  if (!d.object(v, "HWRow")) return;
  d.field(v, "Kind", out.Kind);
  d.field(v, "Name", out.Name);
  d.field(v, "Driver", out.Driver);
  d.field(v, "PNP", out.PNP);
  d.field(v, "RAM", out.RAM);
  d.field(v, "W", out.W);
  d.field(v, "H", out.H);
  d.field(v, "Hz", out.Hz);
  d.field(v, "Cores", out.Cores);
  d.field(v, "Threads", out.Threads);
  d.field(v, "Mem", out.Mem);
}

std::string gpuVendor(std::string_view name, std::string_view pnp) {
  std::string n = lowerText(name), p = upperASCII(pnp);
  auto has = [](const std::string& s, std::string_view w) { return s.find(w) != std::string::npos; };
  // Each test accepts either the vendor id in the upper-cased PnP id or a word of the lower-cased
  // name.
  if (has(p, "VEN_10DE") || has(n, "nvidia") || has(n, "geforce")) return "nvidia";
  if (has(p, "VEN_1002") || has(n, "radeon") || has(n, "amd")) return "amd";
  if (has(p, "VEN_8086") || has(n, "intel")) return "intel";
  return "other";
}

bool isVirtualGPU(std::string_view name) {
  std::string n = lowerText(name);
  for (auto w : virtualGPUWords)
    if (n.find(w) != std::string::npos) return true;
  return false;
}

HWInfo hwFromRows(const std::vector<HWRow>& rows) {
  HWInfo hw;
  for (const auto& r : rows) {
    if (r.Kind == "cpu") {
      // A later cpu row would replace an earlier one; the script emits at most one.
      hw.CPU = r.Name;
      hw.Cores = r.Cores;
      hw.Threads = r.Threads;
    } else if (r.Kind == "gpu") {
      if (r.Name.empty() || isVirtualGPU(r.Name)) continue;
      GPU g;
      g.Name = r.Name;
      g.Vendor = gpuVendor(r.Name, r.PNP);
      g.Driver = r.Driver;
      // Bytes to MiB, rounded down: 4294967296 >> 20 = 4096.
      g.VRAMMB = r.RAM >> 20;
      g.Display = r.W > 0;
      std::string lower = lowerText(r.Name);
      if (lower.find("basic display") != std::string::npos ||
          lower.find("базовый видеоадаптер") != std::string::npos)
        g.Vendor = "none";
      hw.GPUs.push_back(std::move(g));
      // Wide products: the numbers come from outside and must not overflow.
      if (static_cast<__int128>(r.W) * r.H > static_cast<__int128>(hw.Display.Width) * hw.Display.Height)
        hw.Display = DisplayInfo{r.W, r.H, r.Hz};
    } else if (r.Kind == "mem") {
      // Bytes to GiB, rounded to the nearest by adding half a GiB before the shift; 16.5 GiB
      // (17716740096) gives 17.
      hw.RAMGB = static_cast<int64_t>((static_cast<__int128>(r.Mem) + 536870912) >> 30);
    }
  }
  return hw;
}

HWResult collectHW(std::chrono::milliseconds timeout) {
  std::vector<HWRow> rows;
  Status st = psJSON(kHWScript, rows, timeout);
  HWResult res;
  // Built from whatever rows were decoded even when psJSON failed, so partial data comes with the
  // error.
  res.hw = hwFromRows(rows);
  if (!st.has_value()) res.error = st.error();
  return res;
}

}  // namespace zv
