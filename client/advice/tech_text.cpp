/*
 * Builds the plain-text technical summary of a report. Network measurements come first, then
 * Windows, adapters, firewall, security products, the client installation, hardware and settings,
 * and last the collection errors. techText only reads the report, formatting numbers and names
 * through the shared helpers. yesNo and viaText supply small reusable texts.
 */
#include "client/advice/tech_text.h"

#include "client/advice/advise.h"
#include "client/report/format.h"
#include "client/verdict/pc_facts.h"

namespace zv {

std::string yesNo(bool v) { return v ? "да" : "нет"; }

std::string viaText(const std::optional<NetIface>& via) {
  // With no chosen interface, the system routed the check.
  if (!via) return "Проверка шла через сеть, которую выбрала Windows.";
  return "Проверка шла через сеть «" + via->Name + "» (" + via->Kind + ", " + via->IP + ").";
}

namespace {

using ll = long long;

// Bitrate is held in kbit/s, so dividing by 1000 prints Mbit/s with one decimal; for example,
// 12500 prints 12.5.
std::string settingsLine(const char* head, const MLSettings& s) {
  return strf("%s: %s, %lld кадров/с, %.1f Мбит/с, кодек %s, декодирование %s\n", head,
              resName(s.Width, s.Height).c_str(), static_cast<ll>(s.FPS), static_cast<double>(s.Bitrate) / 1000,
              codecName(s.Codec).c_str(), decoderName(s.Decoder).c_str());
}

}  // namespace

std::string techText(const Report& r) {
  const NetResults& n = r.Net;
  const PCInfo& pc = r.PC;
  std::string t;
  t += strf("Код проверки: %s\nВаш IP (TCP): %s\nСервер проверки: %s\n", n.TestID.c_str(), n.PublicIP.c_str(),
            n.DiagAddr.c_str());
  t += viaText(n.Via) + "\n";
  t += strf("UDP: потери %.0f%%, задержка %.0f мс, джиттер %.1f мс\n", n.LossPct, n.AvgRTTms, n.JitterMs);
  std::vector<int64_t> works, fails;
  // A port counts as working once a single reply came back; each list is grouped into text by
  // udpGroups.
  for (const UDPResult& u : n.UDP) (u.Recv >= 1 ? works : fails).push_back(u.Port);
  t += "UDP работает: " + udpGroups(works) + "\nUDP не работает: " + udpGroups(fails) + "\n";
  for (const SizeResult& s : n.Sizes)
    t += strf("Пакет %lld байт: %s\n", static_cast<ll>(s.Size), s.OK ? "проходит" : "не проходит");

  t += "\nWindows: " + pc.System.OS + " (" + pc.System.Build + "), администратор: " + yesNo(pc.System.Admin) + "\n";
  t += "Интернет через: " + defaultRouteVia(pc) + "\n";
  for (const Adapter& a : pc.Adapters) {
    t += "  " + a.Name + " — " + a.Description + ", " + a.Status + ", MTU " + std::to_string(a.MTU) +
         (a.VPN.empty() ? "" : " [VPN]") + "\n";
  }
  for (const FwProfile& f : pc.FwProfiles) {
    t += "Брандмауэр " + f.Name + ": включён " + yesNo(f.Enabled) + ", входящие по умолчанию: " + f.DefaultInbound +
         "\n";
  }
  for (const FwRule& f : pc.FwRules) {
    t += "  Правило «" + f.Name + "»: " + f.Direction + " " + f.Action + " " + f.Protocol + ", включено " +
         yesNo(f.Enabled) + "\n";
  }
  for (const SecProduct& s : pc.Security)
    t += "Защита: " + s.Name + " (" + s.Kind + "), включена " + yesNo(s.Enabled) + "\n";
  const MoonlightInfo& ml = pc.Moonlight;
  if (ml.Installed) {
    // An empty client name prints the generic label.
    t += (ml.Name.empty() ? std::string("Moonlight") : ml.Name) + " " + ml.Version + ": " + ml.Path + "\n";
    if (!ml.Settings.empty()) t += "  настройки: " + ml.Settings + "\n";
    if (!ml.OtherPath.empty()) t += "Ещё установлен Moonlight: " + ml.OtherPath + "\n";
  }
  const HWInfo& hw = pc.Hardware;
  t += "Процессор: " + hw.CPU +
       strf(" (%lld ядер, %lld потоков), память %lld ГБ\n", static_cast<ll>(hw.Cores), static_cast<ll>(hw.Threads),
            static_cast<ll>(hw.RAMGB));
  for (const GPU& g : hw.GPUs)
    t += "Видеокарта: " + g.Name + ", драйвер " + g.Driver + ", монитор " + yesNo(g.Display) + "\n";
  t += strf("Монитор: %lld×%lld, %lld Гц\n", static_cast<ll>(hw.Display.Width), static_cast<ll>(hw.Display.Height),
            static_cast<ll>(hw.Display.Hz));
  // The current settings appear only when found, and the recommended line only when an advice
  // exists.
  if (pc.MLSettings.Found) t += settingsLine("Настройки клиента", pc.MLSettings);
  if (r.Advice) t += settingsLine("Рекомендуется", r.Advice->Recommended);
  // Each collection error gets its own line at the very end.
  for (const std::string& e : pc.Errors) t += "Ошибка сбора: " + e + "\n";
  return t;
}

}  // namespace zv
