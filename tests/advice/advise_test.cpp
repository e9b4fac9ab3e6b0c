// netLimitKbps, onWiFi, codec and decoder names, and adviseMoonlight on the
// PCs that players actually have.
#include <gtest/gtest.h>

#include "client/advice/advise.h"
#include "client/report/format.h"

namespace zv {
namespace {

// Found settings; codec and decoder default to 0, which the names test reads as automatic.
MLSettings ml(int64_t w, int64_t h, int64_t fps, int64_t kbps, int64_t codec = 0, int64_t decoder = 0) {
  return MLSettings{true, w, h, fps, kbps, codec, decoder};
}
// Value-initialised settings stand for a client whose settings were not found; rows using it
// expect the default recommendation.
const MLSettings kNotFound{};

// Cores are taken as half the threads. A zero width, height or refresh stands for an unknown
// monitor, which rows below expect to be read as 1920 × 1080 with a 120 fps cap.
HWInfo hw(std::vector<GPU> gpus, int64_t threads, int64_t w, int64_t h, int64_t hz) {
  HWInfo x;
  x.GPUs = std::move(gpus);
  x.CPU = "CPU";
  x.Threads = threads;
  x.Cores = threads / 2;
  x.Display = {w, h, hz};
  return x;
}

// How the rows treat these adapters: the first keeps HEVC, the second is treated as weak and
// without HEVC, the third lacks HEVC, and the fourth reads as having no driver installed.
const GPU kRTX3060{"NVIDIA GeForce RTX 3060", "nvidia", "31.0.15.3623", 12288, true};
const GPU kGT730{"NVIDIA GeForce GT 730", "nvidia", "", 0, true};
const GPU kHD4600{"Intel(R) HD Graphics 4600", "intel", "", 0, true};
const GPU kBasic{"Microsoft Basic Display Adapter", "none", "", 0, true};

// Default route through a wired adapter, so onWiFi is false and no Wi-Fi bitrate cap applies.
PCInfo onCable() {
  PCInfo pc;
  pc.Routes = {Route{"Ethernet", "192.168.1.1", 25}};
  pc.Adapters = {Adapter{"Ethernet", "Realtek PCIe GbE Family Controller", "Up", "1 Gbps", 1500, ""}};
  return pc;
}
// Default route through the adapter whose Cyrillic name the OnWiFi table accepts as wireless.
PCInfo onWiFiPC() {
  PCInfo pc;
  pc.Routes = {Route{"Беспроводная сеть", "192.168.1.1", 25}};
  pc.Adapters = {Adapter{"Беспроводная сеть", "Realtek 8821CE", "Up", "433 Mbps", 1500, ""}};
  return pc;
}

// Two steps: the first is clean at 5000 kbps and the second runs at top with losses. The rows vary
// only MaxOKKbps, the highest clean rate, which is what sets the limit.
StreamResult steppedTest(int64_t top, int64_t maxOK) {
  StreamResult s;
  s.Kbps = top;
  s.Sent = 5000;
  s.Recv = 4900;
  s.MaxOKKbps = maxOK;
  s.Steps = {{5000, 100, 100, 0, 5}, {top, 100, 80, 20, 40}};
  return s;
}
// No steps, so the limit comes from the loss, the received Mbps and the 95th-percentile delay.
StreamResult singleTest(int64_t kbps, double loss, double mbps, double delay = 0) {
  StreamResult s;
  s.Kbps = kbps;
  s.Sent = 1000;
  s.Recv = 900;
  s.LossPct = loss;
  s.Mbps = mbps;
  s.DelayP95Ms = delay;
  return s;
}

// Indexes outside each known range, such as 5, -1 and decoder 3, fall back to automatic.
TEST(Names, CodecAndDecoder) {
  EXPECT_EQ(codecName(0), "автоматически");
  EXPECT_EQ(codecName(1), "H.264");
  EXPECT_EQ(codecName(2), "HEVC (H.265)");
  EXPECT_EQ(codecName(3), "HEVC HDR");
  EXPECT_EQ(codecName(4), "AV1");
  EXPECT_EQ(codecName(5), "автоматически");
  EXPECT_EQ(codecName(-1), "автоматически");
  EXPECT_EQ(decoderName(0), "автоматически");
  EXPECT_EQ(decoderName(1), "аппаратное (видеокарта)");
  EXPECT_EQ(decoderName(2), "программное (процессор)");
  EXPECT_EQ(decoderName(3), "автоматически");
}

// Worked limits: a stepped test clean to 10000 gives 0.8 × 10000 = 8000, and a clean 5500 gives
// 4400, which is raised to the 5000 floor; MaxOKKbps 0 gets its own reason. A lossy single test
// gives 0.7 × the received rate, so 6 % at 30 Mbps gives 21000, and the same applies when less
// than 0.6 of the rate arrived (29.9 of 50). Slight loss or growing delay gives half the rate,
// 10000 of 20000.
TEST(NetLimitKbps, Table) {
  struct Row {
    const char* name;
    std::optional<StreamResult> main;
    std::vector<std::optional<StreamResult>> peers;
    int64_t want;
    std::string why;
  };
  // Nothing was sent or received, so the test is skipped despite its 100 % loss.
  StreamResult silent = singleTest(50000, 100, 0);
  silent.Sent = silent.Recv = 0;
  StreamResult firstBad = steppedTest(50000, 0);
  StreamResult clean = steppedTest(50000, 50000);
  // Limit 0 means the network set no ceiling, as when every step was clean or a single test stayed
  // under its loss and delay bounds; the rows place those bounds between 0.9 and 1 % and between
  // 39 and 40 ms. Across peers the lowest limit wins and keeps its own reason.
  std::vector<Row> rows = {
      {"no tests", std::nullopt, {}, 0, ""},
      {"stepped, clean up to 10 of 50", steppedTest(50000, 10000), {}, 8000,
       "при проверке поток без потерь проходил только до 10 Мбит/с"},
      {"stepped, first step bad: raised to 5000", firstBad, {}, 5000,
       "при проверке поток терялся уже на самой низкой скорости"},
      {"stepped, low but raised to 5000", steppedTest(50000, 5500), {}, 5000,
       "при проверке поток без потерь проходил только до 5 Мбит/с"},
      {"stepped, every step good", clean, {}, 0, ""},
      {"single, lossy: 70 % of what arrived", singleTest(50000, 6, 30), {}, 21000,
       "при проверке поток 50 Мбит/с проходил с потерями 6.0%"},
      {"single, received less than 0.6 of the rate", singleTest(50000, 0.5, 29.9), {}, 20929,  // 29.9 × 0.7 × 1000 truncated
       "при проверке поток 50 Мбит/с проходил с потерями 0.5%"},
      {"single, little arrived: raised to 5000", singleTest(20000, 80, 4), {}, 5000,
       "при проверке поток 20 Мбит/с проходил с потерями 80.0%"},
      {"single, slightly lossy", singleTest(20000, 1, 19.8), {}, 10000,
       "при проверке поток 20 Мбит/с проходил с потерями 1.0%"},
      {"single, delay grows", singleTest(20000, 0, 20, 40), {}, 10000,
       "при проверке поток 20 Мбит/с проходил с потерями 0.0%"},
      {"single, clean", singleTest(20000, 0.9, 20, 39), {}, 0, ""},
      {"a test that sent and received nothing is skipped", silent, {}, 0, ""},
      {"a lower peer limit wins", steppedTest(50000, 30000), {std::nullopt, steppedTest(50000, 10000)}, 8000,
       "при проверке поток без потерь проходил только до 10 Мбит/с"},
      {"ties: the earlier test", singleTest(20000, 1, 19.8), {singleTest(30000, 0, 30, 50)}, 10000,
       "при проверке поток 20 Мбит/с проходил с потерями 1.0%"},
      {"a higher peer limit does not replace", steppedTest(50000, 10000), {steppedTest(50000, 30000)}, 8000,
       "при проверке поток без потерь проходил только до 10 Мбит/с"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    NetResults n;
    n.Stream = r.main;
    for (const auto& p : r.peers) {
      PeerResult pr;
      pr.Stream = p;
      n.Peers.push_back(pr);
    }
    // The reason is the bare phrase; adviseMoonlight prefixes it, as clean10 below shows.
    auto [limit, why] = netLimitKbps(n);
    EXPECT_EQ(limit, r.want);
    EXPECT_EQ(why, r.why);
  }
}

// The adapter named by the default route decides. Its name or description is matched for wireless
// words in any case, only the first adapter with that name counts, and no route or an unlisted
// adapter reads as wired.
TEST(OnWiFi, Table) {
  struct Row {
    const char* name;
    std::string routeIface;
    std::vector<Adapter> adapters;
    bool want;
  };
  // Adapters with the given name and description; the remaining fields stay the same in every row.
  auto ad = [](std::string n, std::string d) { return Adapter{n, d, "Up", "", 1500, ""}; };
  std::vector<Row> rows = {
      {"Cyrillic name, any case", "Беспроводная сеть", {ad("Беспроводная сеть", "Realtek 8821CE")}, true},
      {"Wi-Fi in the name", "Wi-Fi", {ad("Wi-Fi", "Intel Adapter")}, true},
      {"WLAN in the description", "Net 2", {ad("Net 2", "Generic WLAN Card")}, true},
      {"802.11 in the description", "Net", {ad("Net", "Qualcomm 802.11ac")}, true},
      {"wireless", "Net", {ad("Net", "Wireless-AC 9560")}, true},
      {"cable", "Ethernet", {ad("Ethernet", "Realtek PCIe GbE"), ad("Wi-Fi", "Intel Wi-Fi 6")}, false},
      {"first adapter of that name decides", "X", {ad("X", "GbE"), ad("X", "Wi-Fi")}, false},
      {"no default route", "", {ad("Wi-Fi", "Intel Wi-Fi 6")}, false},
      {"route through an adapter not listed", "Wi-Fi", {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PCInfo pc;
    // An empty interface leaves Routes empty, standing for a PC without a default route.
    if (!r.routeIface.empty()) pc.Routes = {Route{r.routeIface, "192.168.1.1", 1}};
    pc.Adapters = r.adapters;
    EXPECT_EQ(onWiFi(pc), r.want);
  }
}

// Empty wantReasons or wantChanges also require the corresponding advice field to be null, as
// runAdvice checks.
struct AdviceRow {
  const char* name;
  MLSettings cur;
  HWInfo hw;
  PCInfo pc;
  std::optional<StreamResult> stream;
  MLSettings wantRec;
  std::vector<std::string> wantReasons;
  std::vector<std::string> wantChanges;
  bool wantImportant;
};

// Each row runs with only the main stream result, and Current must come back unchanged.
void runAdvice(const std::vector<AdviceRow>& rows) {
  for (const AdviceRow& r : rows) {
    SCOPED_TRACE(r.name);
    NetResults n;
    n.Stream = r.stream;
    MLAdvice a = adviseMoonlight(r.cur, r.pc, r.hw, n);
    EXPECT_EQ(a.Current, r.cur);
    EXPECT_EQ(a.Recommended, r.wantRec) << resName(a.Recommended.Width, a.Recommended.Height) << " "
                                        << a.Recommended.FPS << " fps " << a.Recommended.Bitrate << " kbps codec "
                                        << a.Recommended.Codec << " decoder " << a.Recommended.Decoder;
    EXPECT_EQ(std::vector<std::string>(a.Reasons), r.wantReasons);
    EXPECT_EQ(std::vector<std::string>(a.Changes), r.wantChanges);
    // An empty list and a null one differ here: the advice must leave Reasons and Changes null
    // when nothing is said.
    EXPECT_EQ(a.Reasons.isNull(), r.wantReasons.empty());
    EXPECT_EQ(a.Changes.isNull(), r.wantChanges.empty());
    EXPECT_EQ(a.Important, r.wantImportant);
  }
}

// Reasons shared by several rows: an unknown adapter leaves decoding to the processor, H.264 is
// easiest for it, the bitrate is lowered along with resolution or frame rate, and a bitrate can
// sit far above what the resolution needs.
const std::string kUnknownGPU = "видеокарта не опознана или не умеет декодировать видео — его будет декодировать процессор";
const std::string kH264Soft = "H.264 процессору декодировать проще всего";
const std::string kLess = "при меньшем разрешении или числе кадров такой битрейт не нужен";
const std::string kTooHigh = "битрейт намного выше, чем нужно для выбранного разрешения, — это только нагружает сеть";

// Without a usable adapter the rows expect software decoding (2) and H.264, and 4 threads cap at
// 720p and 10000 kbps. With a weak adapter, 8 threads move decoding to the processor, cap 60 fps
// and lower 30000 to 20000, while 4 threads return software decoding to automatic. Asking for
// hardware decoding on a driverless adapter is important. A reason already satisfied, such as
// H.264 being chosen, is not given.
TEST(AdviseMoonlight, NoAdapterAndWeakAdapters) {
  runAdvice({
      {"no adapter, 8 threads, settings not found",
       kNotFound, hw({}, 8, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 1, 2), {kUnknownGPU, kH264Soft}, {}, false},
      {"no adapter, 4 threads: cap 720",
       kNotFound, hw({}, 4, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1280, 720, 60, 10000, 1, 2), {kUnknownGPU, kH264Soft, "для этого ПК разумно не выше 720p"}, {}, false},
      {"no adapter, codec already H.264: no codec reason",
       ml(1920, 1080, 60, 20000, 1, 2), hw({}, 8, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 1, 2), {kUnknownGPU}, {}, false},
      {"basic display driver: the missing-driver reason; hardware decoding asked is important",
       ml(1920, 1080, 60, 20000, 1, 1), hw({kBasic}, 8, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 1, 2),
       {"на видеокарту не установлен драйвер — видео будет декодировать процессор; установите драйвер с сайта "
        "производителя"},
       {"Декодирование: программное (процессор) (сейчас аппаратное (видеокарта))"}, true},
      {"GT 730, 8 threads: software, H.264, 60 fps",
       ml(1920, 1080, 120, 30000, 2, 1), hw({kGT730}, 8, 1920, 1080, 144), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 1, 2),
       {"видеокарта NVIDIA GeForce GT 730 слабая для потока, а процессор справится лучше", kH264Soft,
        "для этого ПК разумно не выше 60 кадров в секунду", kLess},
       {"Кадров в секунду: 60 (сейчас 120)", "Битрейт: 20.0 Мбит/с (сейчас 30.0 Мбит/с)",
        "Кодек: H.264 (сейчас HEVC (H.265))",
        "Декодирование: программное (процессор) (сейчас аппаратное (видеокарта))"},
       true},
      {"GT 730, 4 threads: software decoding turned back to automatic, cap 720",
       ml(1920, 1080, 60, 20000, 0, 2), hw({kGT730}, 4, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1280, 720, 60, 10000, 1, 0),
       {"процессор слабый для программного декодирования — лучше доверить видео видеокарте",
        "видеокарта NVIDIA GeForce GT 730 не декодирует HEVC — надёжнее всего H.264",
        "для этого ПК разумно не выше 720p", kLess},
       {"Разрешение: 720p (сейчас 1080p)", "Битрейт: 10.0 Мбит/с (сейчас 20.0 Мбит/с)",
        "Кодек: H.264 (сейчас автоматически)", "Декодирование: автоматически (сейчас программное (процессор))"},
       false},
      {"GT 730, 4 threads, decoder automatic: left as is",
       ml(1280, 720, 60, 10000, 1, 0), hw({kGT730}, 4, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1280, 720, 60, 10000, 1, 0), {}, {}, false},
      {"no adapter, 4 threads: the processor's bitrate ceiling",
       ml(1280, 720, 60, 15000, 1, 2), hw({}, 4, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1280, 720, 60, 10000, 1, 2),
       {kUnknownGPU, "процессору тяжело декодировать поток с высоким битрейтом"},
       {"Битрейт: 10.0 Мбит/с (сейчас 15.0 Мбит/с)"}, false},
  });
}

// 1080p60 targets 20000 and the ceiling is twice that, so 40001 becomes 40000; both print 40.0, so
// no change line appears while the reason stays. On cable 80000 drops to the 40000 ceiling, on
// Wi-Fi to the 20000 target. Frame rate follows the monitor's refresh (75), with 120 as the cap
// when the refresh is unknown and 60 replacing 0. A resolution above the monitor, AV1, or HEVC on
// an adapter without it is important; a 1080 height cap is important at 2160 but not at 1440.
TEST(AdviseMoonlight, CapableAdapters) {
  runAdvice({
      {"RTX 3060 on 1440p144, current 1080p60: nothing to change",
       ml(1920, 1080, 60, 40000, 0, 0), hw({kRTX3060}, 12, 2560, 1440, 144), onCable(), std::nullopt,
       ml(1920, 1080, 60, 40000, 0, 0), {}, {}, false},
      {"RTX 3060 on 1440p144: the ceiling is twice 20000",
       ml(1920, 1080, 60, 40001, 0, 0), hw({kRTX3060}, 12, 2560, 1440, 144), onCable(), std::nullopt,
       ml(1920, 1080, 60, 40000, 0, 0), {kTooHigh}, {}, false},  // both read 40.0: no change line
      {"80000 on a cable with a good network",
       ml(1920, 1080, 60, 80000, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 40000, 2, 0), {kTooHigh}, {"Битрейт: 40.0 Мбит/с (сейчас 80.0 Мбит/с)"}, false},
      {"80000 on Wi-Fi",
       ml(1920, 1080, 60, 80000, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 60), onWiFiPC(), std::nullopt,
       ml(1920, 1080, 60, 20000, 2, 0),
       {"вы подключены по Wi-Fi — высокий битрейт по нему даёт рывки; для игры лучше кабель или Wi-Fi 5 ГГц рядом "
        "с роутером"},
       {"Битрейт: 20.0 Мбит/с (сейчас 80.0 Мбит/с)"}, false},
      {"monitor 0 × 0 reads as 1920 × 1080",
       ml(2560, 1440, 60, 30000, 2, 0), hw({kRTX3060}, 12, 0, 0, 0), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 2, 0),
       {"разрешение в Moonlight больше, чем у монитора (1920×1080) — лишняя нагрузка без пользы", kLess},
       {"Разрешение: 1080p (сейчас 1440p)", "Битрейт: 20.0 Мбит/с (сейчас 30.0 Мбит/с)"}, true},
      {"2560 × 1080 on a 1080p monitor: both read 1080p, no resolution line",
       ml(2560, 1080, 60, 20000, 0, 0), hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 0, 0),
       {"разрешение в Moonlight больше, чем у монитора (1920×1080) — лишняя нагрузка без пользы"}, {}, true},
      {"75 Hz monitor, current 120 fps",
       ml(1920, 1080, 120, 30000, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 75), onCable(), std::nullopt,
       ml(1920, 1080, 75, 30000, 2, 0), {"монитор показывает 75 кадров в секунду — больше нет смысла"},
       {"Кадров в секунду: 75 (сейчас 120)"}, false},
      {"refresh rate unknown, current 144 fps: the cap of 120 is named",
       ml(1920, 1080, 144, 30000, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 0), onCable(), std::nullopt,
       ml(1920, 1080, 120, 30000, 2, 0), {"для этого ПК разумно не выше 120 кадров в секунду"},
       {"Кадров в секунду: 120 (сейчас 144)"}, false},
      {"frame rate 0 becomes 60",
       ml(1920, 1080, 0, 20000, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 2, 0), {}, {"Кадров в секунду: 60 (сейчас 0)"}, false},
      {"AV1 on an HEVC adapter: HEVC, important",
       ml(1920, 1080, 60, 20000, 4, 1), hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 2, 1), {"AV1 и HDR игровые ПК ZAVRO не используют — выбран HEVC"},
       {"Кодек: HEVC (H.265) (сейчас AV1)"}, true},
      {"HEVC on an adapter without it: important",
       ml(1920, 1080, 60, 20000, 2, 0), hw({kHD4600}, 8, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 1, 0),
       {"видеокарта Intel(R) HD Graphics 4600 не декодирует HEVC — надёжнее всего H.264"},
       {"Кодек: H.264 (сейчас HEVC (H.265))"}, true},
      {"height cap 1080 on a 1440p monitor: not important at 1440",
       ml(2560, 1440, 60, 30000, 1, 0), hw({kHD4600}, 8, 2560, 1440, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 1, 0), {"для этого ПК разумно не выше 1080p", kLess},
       {"Разрешение: 1080p (сейчас 1440p)", "Битрейт: 20.0 Мбит/с (сейчас 30.0 Мбит/с)"}, false},
      {"height cap 1080, current 2160 on a 4K monitor: important",
       ml(3840, 2160, 60, 50000, 1, 0), hw({kHD4600}, 8, 3840, 2160, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 1, 0), {"для этого ПК разумно не выше 1080p", kLess},
       {"Разрешение: 1080p (сейчас 4K)", "Битрейт: 20.0 Мбит/с (сейчас 50.0 Мбит/с)"}, true},
  });
}

// The network limit lowers the bitrate (clean to 10000 gives 8000, a bad first step gives 5000)
// and is important from 20000 but not from 12000; a limit above the bitrate adds nothing. Unfound
// settings get 1080p60, 20000 kbps and automatic codec and decoder, or 720p and 10000 on a 720p
// monitor, and a 30 Hz monitor keeps 60 fps. Frame rate scales the base: the 1440p60 base of 30000
// × 1.5 = 45000 at 120 fps, and 20000 × 0.6 = 12000 at 30 fps.
TEST(AdviseMoonlight, NetworkAndMissingSettings) {
  // Network reasons carry this prefix before the netLimitKbps reason.
  const std::string clean10 = "сеть не выдерживает больше: при проверке поток без потерь проходил только до 10 Мбит/с";
  runAdvice({
      {"clean only up to 10 of 50: 8000, important",
       ml(1920, 1080, 60, 20000, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), steppedTest(50000, 10000),
       ml(1920, 1080, 60, 8000, 2, 0), {clean10}, {"Битрейт: 8.0 Мбит/с (сейчас 20.0 Мбит/с)"}, true},
      {"clean only up to 10 of 50 with 12000: lowered, not important",
       ml(1920, 1080, 60, 12000, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), steppedTest(50000, 10000),
       ml(1920, 1080, 60, 8000, 2, 0), {clean10}, {"Битрейт: 8.0 Мбит/с (сейчас 12.0 Мбит/с)"}, false},
      {"first step already bad: 5000",
       ml(1920, 1080, 60, 20000, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), steppedTest(50000, 0),
       ml(1920, 1080, 60, 5000, 2, 0),
       {"сеть не выдерживает больше: при проверке поток терялся уже на самой низкой скорости"},
       {"Битрейт: 5.0 Мбит/с (сейчас 20.0 Мбит/с)"}, true},
      {"a network limit above the bitrate adds no reason",
       ml(1920, 1080, 60, 8000, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), steppedTest(50000, 20000),
       ml(1920, 1080, 60, 8000, 2, 0), {}, {}, false},
      {"settings not found: the defaults",
       kNotFound, hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 0, 0), {}, {}, false},
      {"settings not found on a 720p monitor: the target bitrate of 720p",
       kNotFound, hw({kRTX3060}, 12, 1280, 720, 60), onCable(), std::nullopt,
       ml(1280, 720, 60, 10000, 0, 0),
       {"разрешение в Moonlight больше, чем у монитора (1280×720) — лишняя нагрузка без пользы"}, {}, true},
      {"settings not found, 30 Hz monitor: 60 fps stays, 1080p target",
       kNotFound, hw({kRTX3060}, 12, 1920, 1080, 30), onCable(), std::nullopt,
       ml(1920, 1080, 60, 20000, 0, 0), {}, {}, false},
      {"120 fps on a 144 Hz 1440p monitor: 1.5 × base",
       ml(2560, 1440, 120, 0, 2, 0), hw({kRTX3060}, 12, 2560, 1440, 144), onCable(), std::nullopt,
       ml(2560, 1440, 120, 45000, 2, 0), {}, {"Битрейт: 45.0 Мбит/с (сейчас 0.0 Мбит/с)"}, false},
      {"30 fps: 0.6 × base",
       ml(1920, 1080, 30, 0, 2, 0), hw({kRTX3060}, 12, 1920, 1080, 60), onCable(), std::nullopt,
       ml(1920, 1080, 30, 12000, 2, 0), {}, {"Битрейт: 12.0 Мбит/с (сейчас 0.0 Мбит/с)"}, false},
  });
}

// The GPU name and the HWDecode, HEVC and WeakGPU flags come from the chosen adapter, and the
// recommendation is marked found even when the current settings were not. With no adapter the name
// is empty and every flag is false.
TEST(AdviseMoonlight, FlagsFromTheChosenAdapter) {
  NetResults n;
  MLAdvice a = adviseMoonlight(kNotFound, onCable(), hw({kGT730}, 8, 1920, 1080, 60), n);
  EXPECT_EQ(a.GPU, "NVIDIA GeForce GT 730");
  EXPECT_TRUE(a.HWDecode);
  EXPECT_FALSE(a.HEVC);
  EXPECT_TRUE(a.WeakGPU);
  EXPECT_TRUE(a.Recommended.Found);
  MLAdvice none = adviseMoonlight(kNotFound, onCable(), hw({}, 8, 1920, 1080, 60), n);
  EXPECT_EQ(none.GPU, "");
  EXPECT_FALSE(none.HWDecode || none.HEVC || none.WeakGPU);
}

}  // namespace
}  // namespace zv
