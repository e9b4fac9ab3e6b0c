// adviseMoonlight: adapter, start, decoder, codec, resolution, frame rate,
// bitrate ceilings, change lines. Helpers first: names, network limit, Wi-Fi.
#include "client/advice/advise.h"

#include <array>

#include "client/advice/gpu_caps.h"
#include "client/report/format.h"
#include "client/report/text_case.h"
#include "client/verdict/pc_facts.h"

namespace zv {

std::string codecName(int64_t code) {
  switch (code) {
    case 1: return "H.264";
    case 2: return "HEVC (H.265)";
    case 3: return "HEVC HDR";
    case 4: return "AV1";
    default: return "автоматически";
  }
}

std::string decoderName(int64_t code) {
  switch (code) {
    case 1: return "аппаратное (видеокарта)";
    case 2: return "программное (процессор)";
    default: return "автоматически";
  }
}

namespace {

// With stepped results the limit is 80% of the highest loss-free rate, floored at 5000, and only
// when that rate fell short of the target; for example, MaxOKKbps 15000 against Kbps 30000 gives
// 12000. A zero limit means this test sets no ceiling, though a reason is still returned.
std::pair<int64_t, std::string> limitOf(const StreamResult& s) {
  if (!s.Steps.empty()) {
    int64_t limit = 0;
    if (s.MaxOKKbps < s.Kbps) limit = std::max<int64_t>(s.MaxOKKbps * 8 / 10, 5000);
    std::string why = s.MaxOKKbps <= 0
                          ? "при проверке поток терялся уже на самой низкой скорости"
                          : strf("при проверке поток без потерь проходил только до %lld Мбит/с",
                                 static_cast<long long>(s.MaxOKKbps / 1000));
    return {limit, why};
  }
  // A single run caps at 70% of the measured rate, floored at 5000, after heavy loss or when under
  // 60% of the target arrived; for example, 8 Mbit/s measured gives 5600. Light loss or a
  // 95th-percentile delay of 40 ms or more caps at 10000.
  int64_t limit = 0;
  if (s.LossPct >= 5 || (s.Mbps > 0 && s.Mbps < 0.6 * static_cast<double>(s.Kbps) / 1000)) {
    limit = std::max<int64_t>(static_cast<int64_t>(s.Mbps * 0.7 * 1000), 5000);
  } else if (s.LossPct >= 1 || s.DelayP95Ms >= 40) {
    limit = 10000;
  }
  return {limit, strf("при проверке поток %lld Мбит/с проходил с потерями %.1f%%", static_cast<long long>(s.Kbps / 1000),
                      s.LossPct)};
}

}  // namespace

std::pair<int64_t, std::string> netLimitKbps(const NetResults& net) {
  std::pair<int64_t, std::string> best{0, ""};
  auto consider = [&](const std::optional<StreamResult>& s) {
    // Absent tests and tests that neither sent nor received anything are skipped.
    if (!s || (s->Recv == 0 && s->Sent == 0)) return;
    auto cand = limitOf(*s);
    // Only a strictly lower nonzero limit replaces the best one, and the main stream is considered
    // before the peers.
    if (cand.first > 0 && (best.first == 0 || cand.first < best.first)) best = std::move(cand);
  };
  consider(net.Stream);
  for (const PeerResult& p : net.Peers) consider(p.Stream);
  return best;
}

// Only the adapter whose name equals the default route's interface is inspected, and the keywords
// are searched in its lower-cased description and name.
bool onWiFi(const PCInfo& pc) {
  std::string r = defaultRouteVia(pc);
  for (const Adapter& a : pc.Adapters) {
    if (a.Name != r) continue;
    std::string t = lowerText(a.Description + " " + a.Name);
    for (const char* k : {"wi-fi", "wireless", "wlan", "802.11", "беспровод"}) {
      if (t.find(k) != std::string::npos) return true;
    }
    return false;
  }
  return false;
}

namespace {

struct Res {
  int64_t w, h;
};
constexpr std::array<Res, 4> kResTable{{{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}}};

// Used in place of the current settings when none were found; the checks below clamp it like any
// found settings.
MLSettings defaultSettings() { return MLSettings{true, 1920, 1080, 60, 20000, 0, 0}; }

// The 60-frame rate in kbit/s for a height; every height above 1440 shares the top rate.
int64_t baseBitrate(int64_t height) {
  if (height <= 720) return 10000;
  if (height <= 1080) return 20000;
  if (height <= 1440) return 30000;
  return 50000;
}

std::string mbps(int64_t kbps) { return strf("%.1f Мбит/с", static_cast<double>(kbps) / 1000); }

}  // namespace

MLAdvice adviseMoonlight(const MLSettings& cur, const PCInfo& pc, const HWInfo& hw, const NetResults& net) {
  auto [gpu, caps] = pickGPU(hw);
  MLAdvice a;
  a.Current = cur;
  a.GPU = gpu.Name;
  a.HWDecode = caps.HW;
  a.HEVC = caps.HEVC;
  a.WeakGPU = caps.Weak;

  // rec starts as the current settings so that only values clamped below change; Found is forced
  // on because the recommendation is always complete.
  MLSettings rec = cur;
  rec.Found = true;
  if (!cur.Found) rec = defaultSettings();

  // Fewer than 8 hardware threads counts as a weak processor.
  const bool weakCPU = hw.Threads < 8;
  bool soft = false;

  // Decoder.
  if (caps.HW && (!caps.Weak || weakCPU)) {
    soft = false;
    // Hardware decoding is kept for a capable adapter, and also for a weak one when the processor
    // is weak as well; only a software setting on a weak processor earns a reason here.
    if (rec.Decoder == 2 && weakCPU)
      a.Reasons.push_back("процессор слабый для программного декодирования — лучше доверить видео видеокарте");
  } else if (caps.HW) {
    soft = true;
    a.Reasons.push_back("видеокарта " + gpu.Name + " слабая для потока, а процессор справится лучше");
  } else {
    soft = true;
    a.Reasons.push_back(gpu.Vendor == "none"
                            ? "на видеокарту не установлен драйвер — видео будет декодировать процессор; установите "
                              "драйвер с сайта производителя"
                            : "видеокарта не опознана или не умеет декодировать видео — его будет декодировать "
                              "процессор");
  }
  // Otherwise a software setting on a weak processor returns to automatic (0), while a hardware or
  // automatic setting stays as it is.
  if (soft)
    rec.Decoder = 2;
  else if (rec.Decoder == 2 && weakCPU)
    rec.Decoder = 0;

  // Codec.
  if (soft || !caps.HEVC) {
    // A reason is added only when the codec actually changes; moving from automatic (0) to H.264
    // adds a reason but is not important.
    if (rec.Codec != 1) {
      a.Reasons.push_back(soft ? "H.264 процессору декодировать проще всего"
                               : "видеокарта " + gpu.Name + " не декодирует HEVC — надёжнее всего H.264");
      if (rec.Codec == 2 || rec.Codec == 3 || rec.Codec == 4) a.Important = true;
    }
    rec.Codec = 1;
  } else if (rec.Codec == 3 || rec.Codec == 4) {
    // On a hardware path with HEVC, HDR and AV1 drop to plain HEVC.
    rec.Codec = 2;
    a.Reasons.push_back("AV1 и HDR игровые ПК ZAVRO не используют — выбран HEVC");
    a.Important = true;
  }

  // Hardware decoding asked of an adapter that cannot do it.
  if (!caps.HW && cur.Decoder == 1) a.Important = true;

  // Resolution.
  int64_t w = hw.Display.Width, m = hw.Display.Height;
  // A display of unknown size is treated as 1920×1080.
  if (w <= 0 || m <= 0) {
    w = 1920;
    m = 1080;
  }
  // l is this PC's height ceiling. Software decoding on a weak processor gives 720; a weak adapter
  // gives 1080 with software and 720 with hardware; software or no HEVC gives 1080; anything else
  // gives 1440.
  int64_t l = 0;
  if (soft && weakCPU)
    l = 720;
  else if (caps.Weak)
    l = soft ? 1080 : 720;
  else if (soft || !caps.HEVC)
    l = 1080;
  else
    l = 1440;
  // A resolution is replaced only when it exceeds the monitor or the ceiling.
  if (rec.Width > w || rec.Height > m || rec.Height > l) {
    Res pick{1280, 720};
    // The table ascends, so the last fitting entry is the largest; when none fits, 1280×720 stays.
    // For example, a 1366×768 display with ceiling 1440 picks 1280×720.
    for (const Res& r : kResTable) {
      if (r.w <= w && r.h <= m && r.h <= l) pick = r;
    }
    if (rec.Width > w || rec.Height > m) {
      a.Reasons.push_back(strf("разрешение в Moonlight больше, чем у монитора (%lld×%lld) — лишняя нагрузка без пользы",
                               static_cast<long long>(w), static_cast<long long>(m)));
      a.Important = true;
    } else {
      a.Reasons.push_back(strf("для этого ПК разумно не выше %lldp", static_cast<long long>(l)));
      // Exceeding the ceiling is important only by more than 360 lines: 2160 against 1440 is, but
      // 1440 against 1080 is not.
      if (cur.Found && cur.Height > l + 360) a.Important = true;
    }
    rec.Width = pick.w;
    rec.Height = pick.h;
  }

  // Frame rate.
  const int64_t hz = hw.Display.Hz;
  // The frame ceiling o is the monitor rate when that rate is 60 to 119; unknown, lower or higher
  // rates give 120, and software decoding or a weak adapter gives 60.
  int64_t o = (hz >= 60 && hz <= 119) ? hz : 120;
  if (soft || caps.Weak) o = 60;
  // A missing frame rate becomes 60 before the ceiling check.
  if (rec.FPS <= 0) rec.FPS = 60;
  if (rec.FPS > o) {
    // Without the monitor reason the cap is this PC's (60) or the general
    // ceiling (120); the reason names whichever it is.
    a.Reasons.push_back(hz >= 60 && hz < rec.FPS
                            ? strf("монитор показывает %lld кадров в секунду — больше нет смысла", static_cast<long long>(hz))
                            : strf("для этого ПК разумно не выше %lld кадров в секунду", static_cast<long long>(o)));
    rec.FPS = o;
  }

  // Bitrate.
  int64_t base = baseBitrate(rec.Height);
  // The rate scales with frames: at 30 or fewer it is 60% of base, up to 60 it is base, and above
  // 60 it is 150%; for example, 1080 at 120 frames gives 30000.
  int64_t b = rec.FPS <= 30 ? base * 6 / 10 : rec.FPS <= 60 ? base : base * 3 / 2;
  // A usable found bitrate is kept here and is cut only by the ceilings below.
  if (!cur.Found || rec.Bitrate <= 0) rec.Bitrate = b;
  int64_t c = 0;
  std::string why;
  // The ceiling c is the plain rate when the current resolution or frame rate was above the
  // recommendation, and twice that rate otherwise.
  if (cur.Found && (cur.Height > rec.Height || cur.FPS > rec.FPS)) {
    c = b;
    why = "при меньшем разрешении или числе кадров такой битрейт не нужен";
  } else {
    c = 2 * b;
    why = "битрейт намного выше, чем нужно для выбранного разрешения, — это только нагружает сеть";
  }
  // Each later ceiling applies only when it is lower and replaces the reason, so the reason shown
  // belongs to the lowest ceiling.
  if (soft && weakCPU && c > 10000) {
    c = 10000;
    why = "процессору тяжело декодировать поток с высоким битрейтом";
  }
  if (onWiFi(pc) && c > 20000) {
    c = 20000;
    why =
        "вы подключены по Wi-Fi — высокий битрейт по нему даёт рывки; для игры лучше кабель или Wi-Fi 5 ГГц рядом "
        "с роутером";
  }
  auto [d, netWhy] = netLimitKbps(net);
  if (d > 0 && d < c) {
    c = d;
    why = "сеть не выдерживает больше: " + netWhy;
    // Important only when the current bitrate exceeds the network limit by more than half; for
    // example, limit 10000 against a current 16000.
    if (cur.Found && cur.Bitrate > d * 3 / 2) a.Important = true;
  }
  // A bitrate already at or below the ceiling is kept and gets no reason.
  if (rec.Bitrate > c) {
    a.Reasons.push_back(why);
    rec.Bitrate = c;
  }

  a.Recommended = rec;

  // Change lines exist only for found settings; a client never configured gets just the
  // recommendation.
  if (cur.Found) {
    auto line = [&](const char* what, const std::string& now, const std::string& was) {
      // Lines compare display texts, so two codes with the same name, such as two unknown codecs,
      // produce no line.
      if (now != was) a.Changes.push_back(std::string(what) + ": " + now + " (сейчас " + was + ")");
    };
    line("Разрешение", resName(rec.Width, rec.Height), resName(cur.Width, cur.Height));
    line("Кадров в секунду", std::to_string(rec.FPS), std::to_string(cur.FPS));
    line("Битрейт", mbps(rec.Bitrate), mbps(cur.Bitrate));
    line("Кодек", codecName(rec.Codec), codecName(cur.Codec));
    line("Декодирование", decoderName(rec.Decoder), decoderName(cur.Decoder));
  }
  return a;
}

}  // namespace zv
