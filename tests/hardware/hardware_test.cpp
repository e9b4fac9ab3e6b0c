// Hardware inventory: the script text, the vendor and virtual-adapter
// rules, the row rules (VRAM shift, RAM rounding, display mode) and the run
// through the fake powershell.exe.
#include <gtest/gtest.h>

#include "client/hardware/hardware.h"
#include "fake_ps.h"

namespace zv {
namespace {

using test::FakePS;

// The inventory script must match byte for byte, newlines included. Each of its statements emits
// objects with the same eleven fields, so one decoder reads gpu, cpu and mem rows alike.
TEST(HWScript, IsExactlyTheInventoryScript) {
  const std::string want =
      "Get-CimInstance Win32_VideoController|%{[pscustomobject]@{Kind='gpu';Name=[string]$_.Name;Driver=[string]$_.DriverVersion;PNP=[string]$_.PNPDeviceID;\n"
      "RAM=[int64]$_.AdapterRAM;W=[int64]$_.CurrentHorizontalResolution;H=[int64]$_.CurrentVerticalResolution;Hz=[int64]$_.CurrentRefreshRate;Cores=0;Threads=0;Mem=0}};\n"
      "Get-CimInstance Win32_Processor|Select-Object -First 1|%{[pscustomobject]@{Kind='cpu';Name=[string]$_.Name.Trim();Driver='';PNP='';RAM=0;W=0;H=0;Hz=0;Cores=[int64]$_.NumberOfCores;Threads=[int64]$_.NumberOfLogicalProcessors;Mem=0}};\n"
      "[pscustomobject]@{Kind='mem';Name='';Driver='';PNP='';RAM=0;W=0;H=0;Hz=0;Cores=0;Threads=0;Mem=[int64](Get-CimInstance Win32_ComputerSystem).TotalPhysicalMemory}";
  EXPECT_EQ(kHWScript, want);
}

// The PnP vendor id decides before the name, so VEN_10DE gives nvidia even when the name says AMD.
// With no id, name matches decide, such as GEFORCE in capitals or amd inside Gamdevice. A row that
// matches nothing gives other.
TEST(GpuVendor, Table) {
  struct Case {
    const char* name;
    const char* pnp;
    const char* want;
  } cases[] = {
      {"NVIDIA GeForce RTX 3060", "PCI\\VEN_10DE&DEV_2504", "nvidia"},
      {"Some Card", "pci\\ven_10de&dev_1", "nvidia"},  // PnP id compared in upper case
      {"GEFORCE GTX 1050", "", "nvidia"},
      {"AMD Radeon RX 6600", "PCI\\VEN_1002&DEV_73FF", "amd"},
      {"Radeon(TM) Graphics", "", "amd"},
      {"Gamdevice X", "", "amd"},                          // "amd" inside another word
      {"Gamdevice X", "PCI\\VEN_10DE&DEV_1", "nvidia"},   // NVIDIA's PnP id comes first
      {"AMD Radeon over NVIDIA id", "PCI\\VEN_10DE", "nvidia"},
      {"Intel(R) UHD Graphics 630", "PCI\\VEN_8086&DEV_3E92", "intel"},
      {"Unknown", "PCI\\VEN_8086&DEV_1", "intel"},
      {"Matrox G200", "PCI\\VEN_102B", "other"},
      {"", "", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(gpuVendor(c.name, c.pnp), c.want) << c.name << " / " << c.pnp;
}

// Virtual adapters are recognised from the name alone. Microsoft Basic Display Adapter is not
// virtual here; hwFromRows keeps it and marks it as a basic display.
TEST(IsVirtualGPU, Table) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {
      {"Microsoft Remote Display Adapter", true},
      {"Parsec Virtual Display Adapter", true},
      {"Meta Virtual Monitor", true},
      {"IddSampleDriver Device", false},  // "idd" needs the blank after it
      {"Idd Sample", true},
      {"spacedesk Graphics Adapter", true},
      {"Citrix Indirect Display", true},
      {"VMware SVGA 3D", true},
      {"VirtualBox Graphics Adapter", true},
      {"Microsoft Hyper-V Video", true},
      {"USB Mobile Monitor Virtual Display", true},
      {"DisplayLink USB Device", true},
      {"RDPUDD Chained DD", true},
      {"NVIDIA GeForce RTX 4070", false},
      {"Microsoft Basic Display Adapter", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isVirtualGPU(c.name), c.want) << c.name;
}

// Builds a gpu row with a fixed driver string, so each test varies only the name, video memory,
// mode and PnP id. The empty default PnP id leaves the vendor to the name.
HWRow gpu(std::string name, int64_t ram, int64_t w, int64_t h, int64_t hz, std::string pnp = "") {
  HWRow r;
  r.Kind = "gpu";
  r.Name = std::move(name);
  r.PNP = std::move(pnp);
  r.Driver = "31.0.15.3623";
  r.RAM = ram;
  r.W = w;
  r.H = h;
  r.Hz = hz;
  return r;
}
// A mem row carries only the total physical bytes, which hwFromRows turns into RAMGB.
HWRow mem(int64_t bytes) {
  HWRow r;
  r.Kind = "mem";
  r.Mem = bytes;
  return r;
}

// VRAMMB is the byte count shifted right by 20, so partial MiB are dropped. 4293918720 is exactly
// 4095 MiB, 1048575 bytes give 0 and 1048576 give 1.
TEST(HwFromRows, VideoMemoryIsShiftedToWholeMiB) {
  struct Case {
    int64_t ram, mb;
  } cases[] = {{4293918720, 4095}, {1048575, 0}, {1048576, 1}, {0, 0}, {8589934592, 8192}};
  for (const auto& c : cases) {
    HWInfo hw = hwFromRows({gpu("NVIDIA GeForce", c.ram, 0, 0, 0)});
    ASSERT_EQ(hw.GPUs.size(), 1u);
    EXPECT_EQ(hw.GPUs[0].VRAMMB, c.mb) << c.ram;
  }
}

// RAMGB rounds to the nearest GiB with halves going up: 15.5 GiB gives 16, and one byte less gives
// 15. INT64_MAX is just under 2^33 GiB, and the expected 8589934592 shows the rounding gets
// through it without overflow.
TEST(HwFromRows, MemoryRoundsToNearestGiBHalvesUp) {
  const int64_t GiB = 1073741824;
  struct Case {
    int64_t bytes, gb;
  } cases[] = {
      {static_cast<int64_t>(15.93 * GiB), 16}, {15 * GiB + GiB / 2, 16}, {15 * GiB, 15},
      {15 * GiB + GiB / 2 - 1, 15}, {0, 0}, {INT64_MAX, 8589934592},
  };
  for (const auto& c : cases) EXPECT_EQ(hwFromRows({mem(c.bytes)}).RAMGB, c.gb) << c.bytes;
}

// Of five gpu rows, three survive: the remote adapter is virtual and the nameless one is dropped.
// Basic Display is kept with vendor none and Display false, whatever its PnP id. A row of kind GPU
// is neither gpu, cpu nor mem and adds nothing. 17095983104 bytes are about 15.92 GiB, hence 16.
TEST(HwFromRows, SkipsVirtualAndNamelessAdaptersAndMarksBasicDisplay) {
  HWRow cpu;
  cpu.Kind = "cpu";
  cpu.Name = "AMD Ryzen 5 5600X 6-Core Processor";
  cpu.Cores = 6;
  cpu.Threads = 12;
  HWRow odd;
  odd.Kind = "GPU";  // kinds compare exactly: ignored
  odd.Name = "Upper-case kind";
  HWInfo hw = hwFromRows({
      gpu("Microsoft Remote Display Adapter", 0, 3840, 2160, 60),
      gpu("NVIDIA GeForce RTX 3060", 4293918720, 1920, 1080, 144, "PCI\\VEN_10DE&DEV_2504"),
      gpu("", 1 << 30, 5120, 2880, 60),
      gpu("Microsoft Basic Display Adapter", 0, 0, 0, 0, "PCI\\VEN_10DE&DEV_2504"),
      gpu("\xd0\x91\xd0\xb0\xd0\xb7\xd0\xbe\xd0\xb2\xd1\x8b\xd0\xb9 \xd0\xb2\xd0\xb8\xd0\xb4\xd0\xb5\xd0\xbe"
          "\xd0\xb0\xd0\xb4\xd0\xb0\xd0\xbf\xd1\x82\xd0\xb5\xd1\x80 (\xd0\x9c\xd0\xb0\xd0\xb9\xd0\xba\xd1\x80\xd0\xbe\xd1\x81\xd0\xbe\xd1\x84\xd1\x82)",
          0, 0, 0, 0, "PCI\\VEN_8086"),
      cpu, odd, mem(17095983104),
  });
  ASSERT_EQ(hw.GPUs.size(), 3u);
  EXPECT_EQ(hw.GPUs[0].Name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(hw.GPUs[0].Vendor, "nvidia");
  EXPECT_EQ(hw.GPUs[0].VRAMMB, 4095);
  EXPECT_EQ(hw.GPUs[0].Driver, "31.0.15.3623");
  EXPECT_TRUE(hw.GPUs[0].Display);
  EXPECT_EQ(hw.GPUs[1].Vendor, "none");  // basic display wins over the NVIDIA id
  EXPECT_FALSE(hw.GPUs[1].Display);
  EXPECT_EQ(hw.GPUs[2].Vendor, "none");  // the Russian name of the same driver
  // The skipped remote adapter's 3840x2160 does not count.
  EXPECT_EQ(hw.Display.Width, 1920);
  EXPECT_EQ(hw.Display.Height, 1080);
  EXPECT_EQ(hw.Display.Hz, 144);
  EXPECT_EQ(hw.CPU, "AMD Ryzen 5 5600X 6-Core Processor");
  EXPECT_EQ(hw.Cores, 6);
  EXPECT_EQ(hw.Threads, 12);
  EXPECT_EQ(hw.RAMGB, 16);
}

// The display mode comes from the adapter with the larger mode. On equal modes the first one
// stays, so the 60 Hz Intel row beats the 144 Hz one. INT64_MAX by INT64_MAX must still compare as
// larger rather than wrap.
TEST(HwFromRows, LargestDisplayModeWinsAndTiesKeepTheFirst) {
  HWInfo hw = hwFromRows({gpu("Intel UHD", 0, 1920, 1080, 60), gpu("NVIDIA RTX", 0, 2560, 1440, 165)});
  EXPECT_EQ(hw.Display.Width, 2560);
  EXPECT_EQ(hw.Display.Hz, 165);
  hw = hwFromRows({gpu("Intel UHD", 0, 1920, 1080, 60), gpu("NVIDIA RTX", 0, 1920, 1080, 144)});
  EXPECT_EQ(hw.Display.Hz, 60);
  // Absurd numbers from a broken driver must not overflow the comparison.
  hw = hwFromRows({gpu("Intel UHD", 0, 1920, 1080, 60), gpu("Broken", 0, INT64_MAX, INT64_MAX, 1)});
  EXPECT_EQ(hw.Display.Hz, 1);
}

// With no gpu rows left, GPUs stays null rather than becoming an empty list. The mode of a skipped
// virtual adapter is not taken either.
TEST(HwFromRows, NoAdaptersLeavesTheListAbsent) {
  HWInfo hw = hwFromRows({mem(8589934592)});
  EXPECT_TRUE(hw.GPUs.isNull());
  hw = hwFromRows({gpu("Parsec Virtual Display Adapter", 0, 1920, 1080, 60)});
  EXPECT_TRUE(hw.GPUs.isNull());
  EXPECT_EQ(hw.Display.Width, 0);
}

// The script is sent once, wrapped in ConvertTo-Json -Compress -Depth 4 over an @() array, and the
// trailing CRLF of the output does not disturb decoding. 34276888576 bytes are about 31.92 GiB,
// hence RAMGB 32.
TEST(CollectHW, ReadsTheRowsThroughPowerShell) {
  FakePS ps;
  ps.answer("hw", "Win32_VideoController",
            "[{\"Kind\":\"gpu\",\"Name\":\"NVIDIA GeForce RTX 3060\",\"Driver\":\"31.0.15.3623\","
            "\"PNP\":\"PCI\\\\VEN_10DE&DEV_2504\",\"RAM\":4293918720,\"W\":2560,\"H\":1440,\"Hz\":144,"
            "\"Cores\":0,\"Threads\":0,\"Mem\":0},"
            "{\"Kind\":\"cpu\",\"Name\":\"Intel(R) Core(TM) i5-10400F CPU @ 2.90GHz\",\"Driver\":\"\",\"PNP\":\"\","
            "\"RAM\":0,\"W\":0,\"H\":0,\"Hz\":0,\"Cores\":6,\"Threads\":12,\"Mem\":0},"
            "{\"Kind\":\"mem\",\"Name\":\"\",\"Driver\":\"\",\"PNP\":\"\",\"RAM\":0,\"W\":0,\"H\":0,\"Hz\":0,"
            "\"Cores\":0,\"Threads\":0,\"Mem\":34276888576}]\r\n");
  HWResult r = collectHW();
  ASSERT_FALSE(r.error) << r.error->text();
  ASSERT_EQ(r.hw.GPUs.size(), 1u);
  EXPECT_EQ(r.hw.GPUs[0].Vendor, "nvidia");
  EXPECT_EQ(r.hw.Display.Width, 2560);
  EXPECT_EQ(r.hw.Threads, 12);
  EXPECT_EQ(r.hw.RAMGB, 32);
  auto calls = ps.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "ConvertTo-Json -Compress -Depth 4 -InputObject @(" + std::string(kHWScript) + ")");
}

// A wrong-typed field, RAM given as a string, makes an error that names the field. The row still
// comes back with what did decode: the vendor from the name, and VRAMMB left at 0.
TEST(CollectHW, KeepsWhatWasDecodedAlongsideTheError) {
  FakePS ps;
  ps.answer("hw", "", "[{\"Kind\":\"gpu\",\"Name\":\"AMD Radeon RX 580\",\"RAM\":\"lots\",\"W\":1920,\"H\":1080}]");
  HWResult r = collectHW();
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->text().find("\"RAM\""), std::string::npos) << r.error->text();
  ASSERT_EQ(r.hw.GPUs.size(), 1u);
  EXPECT_EQ(r.hw.GPUs[0].Vendor, "amd");
  EXPECT_EQ(r.hw.GPUs[0].VRAMMB, 0);
}

// Truncated JSON and plain error text both fail with a message starting with json:, and a non-zero
// exit fails with exit status 1. In each case the inventory comes back empty. rfind at position 0
// checks only the prefix.
TEST(CollectHW, FailureGivesTheEmptyInventory) {
  struct Case {
    const char* out;
    int status;
    const char* error;
  } cases[] = {
      {"[{\"Kind\":\"gpu\",\"Name\":\"NVIDIA", 0, "json: "},
      {"Get-CimInstance : Access denied", 0, "json: "},
      {"", 1, "exit status 1"},
  };
  for (const auto& c : cases) {
    FakePS ps;
    ps.answer("hw", "", c.out, c.status);
    HWResult r = collectHW();
    ASSERT_TRUE(r.error) << c.out;
    EXPECT_EQ(r.error->text().rfind(c.error, 0), 0u) << r.error->text();
    EXPECT_TRUE(r.hw.GPUs.isNull());
    EXPECT_EQ(r.hw.CPU, "");
    EXPECT_EQ(r.hw.RAMGB, 0);
    EXPECT_EQ(r.hw.Display.Width, 0);
  }
}

}  // namespace
}  // namespace zv
