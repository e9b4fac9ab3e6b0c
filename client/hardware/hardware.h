// Hardware inventory: the real video adapters, the processor, the installed
// memory and the current display mode, from one PowerShell/CIM script.
// Virtual and remote-display adapters are left out and the Windows basic
// display driver is marked, since the settings advice decides codecs and
// resolution from this.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/report/json_read.h"
#include "client/report/model.h"

namespace zv {

// The inventory script, exactly as run (rows of Kind "gpu", "cpu", "mem").
inline constexpr std::string_view kHWScript = R"ps(Get-CimInstance Win32_VideoController|%{[pscustomobject]@{Kind='gpu';Name=[string]$_.Name;Driver=[string]$_.DriverVersion;PNP=[string]$_.PNPDeviceID;
RAM=[int64]$_.AdapterRAM;W=[int64]$_.CurrentHorizontalResolution;H=[int64]$_.CurrentVerticalResolution;Hz=[int64]$_.CurrentRefreshRate;Cores=0;Threads=0;Mem=0}};
Get-CimInstance Win32_Processor|Select-Object -First 1|%{[pscustomobject]@{Kind='cpu';Name=[string]$_.Name.Trim();Driver='';PNP='';RAM=0;W=0;H=0;Hz=0;Cores=[int64]$_.NumberOfCores;Threads=[int64]$_.NumberOfLogicalProcessors;Mem=0}};
[pscustomobject]@{Kind='mem';Name='';Driver='';PNP='';RAM=0;W=0;H=0;Hz=0;Cores=0;Threads=0;Mem=[int64](Get-CimInstance Win32_ComputerSystem).TotalPhysicalMemory})ps";

// Time limit of the inventory script.
inline constexpr std::chrono::milliseconds kHWTimeout{30000};

// One row of the script; every kind carries every field.
struct HWRow {
  std::string Kind;
  std::string Name;
  std::string Driver;
  std::string PNP;
  int64_t RAM = 0;
  int64_t W = 0;
  int64_t H = 0;
  int64_t Hz = 0;
  int64_t Cores = 0;
  int64_t Threads = 0;
  int64_t Mem = 0;
};
void readJSON(const json::Value& v, HWRow& out, json::Decoder& d);

// Fragments (lower case) that mark an adapter as virtual or remote.
inline constexpr std::string_view virtualGPUWords[] = {
    "remote display", "rdp", "parsec", "virtual", "iddcx", "meta virtual", "spacedesk",
    "citrix", "vmware svga", "virtualbox", "hyper-v", "idd ", "usb mobile monitor", "displaylink"};

// "nvidia", "amd", "intel" or "other", from the PCI vendor in the PnP id or
// words of the name; the PnP id and NVIDIA are tried first.
std::string gpuVendor(std::string_view name, std::string_view pnp);

// True when the lower-cased name holds one of virtualGPUWords.
bool isVirtualGPU(std::string_view name);

// The inventory built from rows, in order (see collectHW).
HWInfo hwFromRows(const std::vector<HWRow>& rows);

struct HWResult {
  HWInfo hw;                   // whatever was decoded, also with an error
  std::optional<Error> error;  // the runner's or decoder's error
};

// Runs kHWScript (limit kHWTimeout unless told otherwise) and builds the
// inventory from its rows.
HWResult collectHW(std::chrono::milliseconds timeout = kHWTimeout);

}  // namespace zv
