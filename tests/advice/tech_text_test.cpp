// techText: a golden text for one full report and the short cases.
#include <gtest/gtest.h>

#include "client/advice/tech_text.h"

namespace zv {
namespace {

// fullReport fills every section that techText prints. GoldenFullReport and ShortCases both start
// from it, and ShortCases then empties parts of it.
Report fullReport() {
  Report r;
  NetResults& n = r.Net;
  n.TestID = "a1b2c3d4e5f6";
  n.PublicIP = "203.0.113.5";
  n.DiagAddr = "127.0.0.1";
  n.Via = NetIface{"Ethernet", "Realtek PCIe GbE", "кабель", "192.168.1.10", true, true};
  // The golden text expects 2.5 to show as "2%", 34.56 as "35 мс" and 1.25 as "1.2 мс".
  n.LossPct = 2.5;
  n.AvgRTTms = 34.56;
  n.JitterMs = 1.25;
  // Ports whose third field is nonzero count as working. 47998 and 47999 are consecutive, so they
  // merge into "47998-47999". The failing ones print in ascending order (3478, 48000) even though
  // 48000 is listed first; 3478 still fails with a nonzero fourth field.
  n.UDP = {UDPResult{47998, 4, 4, 4, 30.1, "", ""}, UDPResult{47999, 4, 4, 4, 30.1, "", ""},
           UDPResult{48000, 4, 0, 0, 0, "", ""}, UDPResult{48010, 4, 1, 1, 30, "", ""},
           UDPResult{3478, 4, 0, 2, 0, "", ""}};
  // Packet-size lines follow the list order, and the bool picks "проходит" or "не проходит".
  n.Sizes = {{1472, false}, {1200, true}};

  PCInfo& pc = r.PC;
  pc.System = {"Windows 11 Pro 23H2", "22631.2861", true};
  // The golden "Интернет через" names Ethernet, the route with the lower third field (25 against
  // 60), and not the first route listed.
  pc.Routes = {Route{"Wi-Fi", "192.168.0.1", 60}, Route{"Ethernet", "192.168.1.1", 25}};
  // The WG adapter's last field "wireguard" earns the "[VPN]" tag; an empty last field gets none.
  pc.Adapters = {Adapter{"Ethernet", "Realtek PCIe GbE", "Up", "1 Gbps", 1500, ""},
                 Adapter{"WG", "WireGuard Tunnel", "Disconnected", "", 0, "wireguard"}};
  pc.FwProfiles = {FwProfile{"Domain", true, "Block"}, FwProfile{"Public", false, "NotConfigured"}};
  pc.FwRules = {FwRule{"Moonlight", "C:\\ML\\Moonlight.exe", "Block", "Inbound", true, "Public", "UDP"}};
  pc.Security = {SecProduct{"Защитник Windows", "antivirus", true}};
  // An empty Name prints as "Moonlight" followed by the version. The sixth field true adds the
  // "настройки" line, and the last field adds the "Ещё установлен" line.
  pc.Moonlight = MoonlightInfo{true, "", false, "C:\\ML\\Moonlight.exe", "5.0.1", true, "C:\\ML\\Moonlight.ini",
                               "D:\\Other\\Moonlight.exe"};
  pc.Hardware.CPU = "AMD Ryzen 5 5600";
  pc.Hardware.Cores = 6;
  pc.Hardware.Threads = 12;
  pc.Hardware.RAMGB = 16;
  pc.Hardware.GPUs = {GPU{"NVIDIA GeForce RTX 3060", "nvidia", "31.0.15.3623", 12288, true},
                      GPU{"Intel(R) UHD Graphics 730", "intel", "", 0, false}};
  pc.Hardware.Display = {2560, 1440, 144};
  // 45050 prints as "45.0 Мбит/с", so the value is divided by 1000 and shown with one decimal.
  // Height 1440 gives "1440p", codec 2 gives HEVC and decoder 1 gives hardware decoding; the
  // advice below shows codec 1 as H.264 and decoder 0 as automatic.
  pc.MLSettings = MLSettings{true, 2560, 1440, 120, 45050, 2, 1};
  pc.Errors = {"proxy: timeout", "vpn: exit 1"};

  MLAdvice a;
  a.Recommended = MLSettings{true, 1920, 1080, 60, 20000, 1, 0};
  r.Advice = a;
  return r;
}

TEST(TechText, GoldenFullReport) {
  const std::string want =
      "Код проверки: a1b2c3d4e5f6\n"
      "Ваш IP (TCP): 203.0.113.5\n"
      "Сервер проверки: 127.0.0.1\n"
      "Проверка шла через сеть «Ethernet» (кабель, 192.168.1.10).\n"
      "UDP: потери 2%, задержка 35 мс, джиттер 1.2 мс\n"
      "UDP работает: 47998-47999, 48010\n"
      "UDP не работает: 3478, 48000\n"
      "Пакет 1472 байт: не проходит\n"
      "Пакет 1200 байт: проходит\n"
      "\n"
      "Windows: Windows 11 Pro 23H2 (22631.2861), администратор: да\n"
      "Интернет через: Ethernet\n"
      "  Ethernet — Realtek PCIe GbE, Up, MTU 1500\n"
      "  WG — WireGuard Tunnel, Disconnected, MTU 0 [VPN]\n"
      "Брандмауэр Domain: включён да, входящие по умолчанию: Block\n"
      "Брандмауэр Public: включён нет, входящие по умолчанию: NotConfigured\n"
      "  Правило «Moonlight»: Inbound Block UDP, включено да\n"
      "Защита: Защитник Windows (antivirus), включена да\n"
      "Moonlight 5.0.1: C:\\ML\\Moonlight.exe\n"
      "  настройки: C:\\ML\\Moonlight.ini\n"
      "Ещё установлен Moonlight: D:\\Other\\Moonlight.exe\n"
      "Процессор: AMD Ryzen 5 5600 (6 ядер, 12 потоков), память 16 ГБ\n"
      "Видеокарта: NVIDIA GeForce RTX 3060, драйвер 31.0.15.3623, монитор да\n"
      "Видеокарта: Intel(R) UHD Graphics 730, драйвер , монитор нет\n"
      "Монитор: 2560×1440, 144 Гц\n"
      "Настройки клиента: 1440p, 120 кадров/с, 45.0 Мбит/с, кодек HEVC (H.265), декодирование аппаратное "
      "(видеокарта)\n"
      "Рекомендуется: 1080p, 60 кадров/с, 20.0 Мбит/с, кодек H.264, декодирование автоматически\n"
      "Ошибка сбора: proxy: timeout\n"
      "Ошибка сбора: vpn: exit 1\n";
  EXPECT_EQ(techText(fullReport()), want);
}

// A default Report still prints the fixed lines, with empty or zero values. There are no packet,
// adapter, GPU, Moonlight, settings, advice or error lines, because those lists and optionals are
// empty.
TEST(TechText, EmptyReport) {
  Report r;
  const std::string want =
      "Код проверки: \n"
      "Ваш IP (TCP): \n"
      "Сервер проверки: \n"
      "Проверка шла через сеть, которую выбрала Windows.\n"
      "UDP: потери 0%, задержка 0 мс, джиттер 0.0 мс\n"
      "UDP работает: \n"
      "UDP не работает: \n"
      "\n"
      "Windows:  (), администратор: нет\n"
      "Интернет через: \n"
      "Процессор:  (0 ядер, 0 потоков), память 0 ГБ\n"
      "Монитор: 0×0, 0 Гц\n";
  EXPECT_EQ(techText(r), want);
}

TEST(TechText, ShortCases) {
  Report r = fullReport();
  // Without Via, the sentence about the network Windows picked replaces the named-network
  // sentence.
  r.Net.Via.reset();
  r.Net.UDP = {};
  // With a Name and an empty Version, the header keeps the space before the colon: "Name : path".
  // The sixth field false drops the "настройки" line.
  r.PC.Moonlight = MoonlightInfo{true, "Клиент ZAVRO с микрофоном", true, "C:\\Z\\Moonlight.exe", "", false, "", ""};
  // Default settings remove the "Настройки клиента" line, but the recommendation still prints.
  r.PC.MLSettings = MLSettings{};
  std::string t = techText(r);
  EXPECT_NE(t.find("Проверка шла через сеть, которую выбрала Windows.\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\nUDP работает: \nUDP не работает: \nПакет"), std::string::npos) << t;
  EXPECT_NE(t.find("\nКлиент ZAVRO с микрофоном : C:\\Z\\Moonlight.exe\nПроцессор"), std::string::npos) << t;
  EXPECT_EQ(t.find("Настройки клиента"), std::string::npos) << t;
  EXPECT_NE(t.find("\nРекомендуется: 1080p"), std::string::npos) << t;  // advice shown without found settings

  r.Advice.reset();
  t = techText(r);
  EXPECT_EQ(t.find("Рекомендуется"), std::string::npos) << t;

  // With both Name and Path empty, the line falls back to "Moonlight : ".
  r.PC.Moonlight = MoonlightInfo{true, "", false, "", "", false, "", ""};
  t = techText(r);
  EXPECT_NE(t.find("\nMoonlight : \nПроцессор"), std::string::npos) << t;

  // Once Installed is false, no Moonlight line is printed at all, even with a Name set.
  r.PC.Moonlight.Installed = false;
  r.PC.Moonlight.Name = "Moonlight";
  t = techText(r);
  EXPECT_EQ(t.find("\nMoonlight"), std::string::npos) << t;
}

TEST(TechText, ViaTextAndYesNo) {
  EXPECT_EQ(viaText(std::nullopt), "Проверка шла через сеть, которую выбрала Windows.");
  EXPECT_EQ(viaText(NetIface{"Сеть 2", "", "Wi-Fi", "10.0.0.5", false, false}),
            "Проверка шла через сеть «Сеть 2» (Wi-Fi, 10.0.0.5).");
  EXPECT_EQ(yesNo(true), "да");
  EXPECT_EQ(yesNo(false), "нет");
}

// Error strings are copied verbatim: "%s" is not read as a format, the newline is not escaped, and
// an embedded NUL (hence the explicit length 3) survives.
TEST(TechText, TextsInsertedAsTheyAre) {
  Report r;
  r.PC.Errors = {"a%sb\nc", std::string("x\0y", 3)};
  std::string t = techText(r);
  EXPECT_NE(t.find("Ошибка сбора: a%sb\nc\n"), std::string::npos);
  EXPECT_NE(t.find(std::string("Ошибка сбора: ") + std::string("x\0y\n", 4)), std::string::npos);
}

}  // namespace
}  // namespace zv
