// analyze, sections "pc" and "client": VPN and bypass programs, proxy,
// firewall block rules, missing allow rule, old version, missing client,
// antivirus of other makers, public network, small MTU.
#include <gtest/gtest.h>

#include <functional>

#include "base/deploy.h"
#include "client/verdict/analyze.h"
#include "tests/verdict/finding_expect.h"
#include "tests/verdict/fixtures.h"

namespace zv::testing {
namespace {

// Checks the findings that analyze files under the pc and client sections: VPN and bypass
// programs, the system proxy, firewall block rules and a missing allow rule, an old or missing
// client, other makers' antivirus, a public network and a small MTU. Each row starts from quietPC
// and quietNet, changes only what its case needs through a setup lambda, runs analyze and compares
// the kept findings with expectFindings. Wants wrapped in exactly(...) give the full text, the
// others a shorter one.
const std::string kAdvice =
    "VPN, прокси-клиенты и программы обхода блокировок (zapret, GoodbyeDPI) часто не пропускают UDP или "
    "увеличивают задержку. Отключите их на время игры или добавьте Moonlight в исключения.";
// Shared by every VPN row; the severity and the sentences around kAdvice vary.
const std::string kVPNTitle = "Включён VPN или обход блокировок";

// One case: setup edits the quiet PC and network results in place, and want lists the expected
// findings of the kept sections.
struct Row {
  const char* name;
  std::function<void(PCInfo&, NetResults&)> setup;
  std::vector<Want> want;
};

// Only the findings of the given sections, so that the network rules that
// a fixture needs (UDP results) do not clutter the rows.
void runTable(const std::vector<Row>& rows, std::vector<std::string> areas = {"pc", "client"}) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh quiet fixtures for every row keep one row's setup from leaking into the next.
    PCInfo pc = quietPC();
    NetResults net = quietNet();
    row.setup(pc, net);
    std::vector<Finding> got;
    // Findings of other areas are dropped before the comparison, so an empty want means nothing
    // was filed in pc or client.
    for (Finding& f : analyze(pc, net)) {
      if (std::find(areas.begin(), areas.end(), f.Area) != areas.end()) got.push_back(f);
    }
    expectFindings(got, row.want);
  }
}

// The interface the check was bound to; rows put it in NetResults::Via, and one row changes its
// Kind to VPN.
NetIface cable() { return NetIface{"Ethernet", "Gigabit", "кабель", "192.168.1.10", true, true}; }

TEST(PCRulesVPN, Table) {
  runTable({
      {"process, UDP works, check bound to a cable: info with the bypass sentence",
       [](PCInfo& pc, NetResults& n) {
         pc.VPNProcesses = {"zapret"};
         // One of two ports answered, and the check went around the VPN over the cable: the
         // finding is info and ends with the bypass sentence naming Ethernet.
         n.UDP = {udp(47998, 4), udp(47999, 0)};
         n.Via = cable();
       },
       {exactly({"pc", "info", kVPNTitle,
                 "Запущено: zapret. " + kAdvice + " Эта проверка шла через сеть «Ethernet» в обход VPN."})}},
      {"same with no UDP port working: error even with the bypass sentence",
       [](PCInfo& pc, NetResults& n) {
         pc.VPNProcesses = {"zapret"};
         // No port answered, so the same text is filed as an error.
         n.UDP = {udp(47998, 0)};
         n.Via = cable();
       },
       {exactly({"pc", "error", kVPNTitle,
                 "Запущено: zapret. " + kAdvice + " Эта проверка шла через сеть «Ethernet» в обход VPN."})}},
      {"no UDP results and a VPN adapter carrying the default route: warn",
       [](PCInfo& pc, NetResults&) {
         pc.Adapters = {adapter("Ethernet", "Gigabit", "Up", 1500),
                        adapter("WG", "WireGuard Tunnel", "Up", 1420, "wireguard")};
         // WG's metric 5 beats Ethernet's 50, so the VPN adapter carries the default route; that
         // adds the all-traffic sentence, and the finding is a warn.
         pc.Routes = {route("Ethernet", 50), route("WG", 5)};
       },
       {exactly({"pc", "warn", kVPNTitle,
                 "Адаптеры: WG (WireGuard Tunnel). Весь интернет сейчас идёт через VPN. " + kAdvice})}},
      {"processes and two adapters, not the default route",
       [](PCInfo& pc, NetResults&) {
         pc.VPNProcesses = {"Прокси-клиент", "zapret"};
         // Processes and adapters are both listed, adapters as name (description) joined by '; ',
         // with up matched in any case. Neither adapter carries the default route, so there is no
         // all-traffic sentence.
         pc.Adapters = {adapter("T1", "TAP adapter", "up", 1500, "tap"), adapter("T2", "Wintun", "UP", 1500, "wintun")};
         pc.Routes = {route("Ethernet", 5)};
       },
       {exactly({"pc", "warn", kVPNTitle,
                 "Запущено: Прокси-клиент, zapret. Адаптеры: T1 (TAP adapter); T2 (Wintun). " + kAdvice})}},
      {"VPN adapter down: nothing",
       [](PCInfo& pc, NetResults&) { pc.Adapters = {adapter("WG", "WireGuard Tunnel", "Down", 1420, "wireguard")}; },
       {}},
      {"check bound to the VPN itself: no bypass sentence",
       [](PCInfo& pc, NetResults& n) {
         pc.VPNProcesses = {"zapret"};
         n.Via = cable();
         // Bound to an interface of kind VPN, the check did not go around it, so the bypass
         // sentence is left out.
         n.Via->Kind = "VPN";
       },
       {exactly({"pc", "warn", kVPNTitle, "Запущено: zapret. " + kAdvice})}},
  });
}

// The proxy finding is info whenever the switch is on with a server or an automatic script is set;
// server and script join with a space before the fixed tail.
TEST(PCRulesProxy, Table) {
  const std::string tail = ". Moonlight его не использует, но браузер — да: в браузере и Moonlight сеть может работать "
                           "по-разному.";
  runTable({
      {"switch on with a server",
       [](PCInfo& pc, NetResults&) {
         pc.Proxy.Enabled = true;
         pc.Proxy.Server = "10.0.0.1:3128";
       },
       {exactly({"pc", "info", "Включён системный прокси", "Прокси: 10.0.0.1:3128" + tail})}},
      {"only an automatic script, switch off",
       [](PCInfo& pc, NetResults&) { pc.Proxy.AutoConfig = "http://wpad.lan/wpad.dat"; },
       {exactly({"pc", "info", "Включён системный прокси", "Прокси: http://wpad.lan/wpad.dat" + tail})}},
      {"both",
       [](PCInfo& pc, NetResults&) {
         pc.Proxy.Enabled = true;
         pc.Proxy.Server = "p:1";
         pc.Proxy.AutoConfig = "http://a/b.pac";
       },
       {exactly({"pc", "info", "Включён системный прокси", "Прокси: p:1 http://a/b.pac" + tail})}},
      {"server remembered but switch off: nothing",
       [](PCInfo& pc, NetResults&) {
         // A stored server and a WinHTTP proxy with the switch off give no finding.
         pc.Proxy.Server = "10.0.0.1:3128";
         pc.Proxy.WinHTTP = "10.0.0.1:3128";
       },
       {}},
  });
}

TEST(ClientRulesBlock, Table) {
  const std::string text =
      "Найдены запрещающие правила: «Moonlight» (UDP, профиль Private) для C:\\Games\\ZAVRO\\Moonlight.exe. Так "
      "бывает, если в окне «Разрешить доступ?» нажать «Отмена». Из-за этого TCP работает, а ответы по UDP до "
      "Moonlight не доходят (ошибка ENet / «ошибка 2»). Нажмите «Исправить» — правила будут удалены, а Moonlight "
      "разрешён (потребуются права администратора).";
  // Default route on Ethernet, marked Public, with the firewall on in all three profiles.
  // blockApplies then decides between error and warn, and the public-network info shows up in
  // every row.
  auto publicNet = [](PCInfo& pc) {
    pc.Routes = {route("Ethernet", 5)};
    pc.Profiles = {{"Ethernet", "Public"}};
    pc.FwProfiles = {{"Domain", true, "Block"}, {"Private", true, "Block"}, {"Public", true, "Block"}};
  };
  const Want publicInfo = {"pc", "info", "Сеть «Ethernet» — общедоступная", ""};
  runTable({
      {"duplicates listed once; other profile: warn",
       [&](PCInfo& pc, NetResults&) {
         publicNet(pc);
         // Both rules are for Private only, so they miss the Public network: warn with the
         // other-networks title, and the two rules (action matched in any case) are listed once.
         // No missing-allow warning appears beside them.
         pc.FwRules = {fwRule("Moonlight", "Block", "Private"), fwRule("Moonlight", "block", "Private")};
       },
       {exactly({"client", "warn", "Брандмауэр Windows блокирует Moonlight в других сетях", text, "fw_moonlight"}),
        publicInfo}},
      {"rule for any profile: error, no missing-allow finding",
       [&](PCInfo& pc, NetResults&) {
         publicNet(pc);
         // The Any rules apply, so error. The two TCP Any block rules show as one entry with both
         // program paths joined by '; ', and the allow rule is not listed.
         pc.FwRules = {fwRule("Moonlight", "Block", "Any", "TCP"),
                       fwRule("Moonlight", "Block", "Any", "TCP", true, "D:\\Other\\moonlight.exe"),
                       fwRule("Moonlight", "Allow", "Any", "UDP", true)};
       },
       {{"client", "error", "Брандмауэр Windows блокирует Moonlight",
         "Найдены запрещающие правила: «Moonlight» (TCP, профиль Any) для "
         "C:\\Games\\ZAVRO\\Moonlight.exe; D:\\Other\\moonlight.exe. Так бывает",
         "fw_moonlight"},
        publicInfo}},
      {"disabled block rule is none; the firewall is on and nothing allows UDP",
       [&](PCInfo& pc, NetResults&) {
         publicNet(pc);
         // A disabled Block rule counts as none, so with the firewall on and nothing allowing the
         // client, the missing-allow warning appears.
         pc.FwRules = {fwRule("Moonlight", "Block", "Any", "UDP", false)};
       },
       {exactly({"client", "warn", "Для «Клиент ZAVRO с микрофоном» нет разрешающего правила",
                 "В брандмауэре Windows нет разрешения для C:\\Games\\ZAVRO\\Moonlight.exe. Обычно это не мешает, "
                 "но если клиент не подключается — нажмите «Исправить», чтобы разрешить его (потребуются права "
                 "администратора).",
                 "fw_moonlight"}),
        publicInfo}},
      {"block rules and an old ordinary client: the version rule still runs",
       [&](PCInfo& pc, NetResults&) {
         publicNet(pc);
         // An ordinary client at 5.10.2 beside an applying Public block rule: the block error and
         // the old-version info are both reported.
         pc.Moonlight = MoonlightInfo{true, "", false, "C:\\ML\\Moonlight.exe", "5.10.2", false, "", ""};
         pc.FwRules = {fwRule("Moonlight", "Block", "Public")};
       },
       {{"client", "error", "Брандмауэр Windows блокирует Moonlight", "", "fw_moonlight"},
        exactly({"client", "info", "Старая версия Moonlight (5.10.2)",
                 std::string("Обновите Moonlight с ") + deploy::kMoonlightSite +
                     " — в новых версиях исправлены ошибки подключения."}),
        publicInfo}},
      {"block rules without any client: no missing-client finding",
       [&](PCInfo& pc, NetResults&) {
         publicNet(pc);
         // An empty MoonlightInfo means no client was found, yet with block rules present the
         // missing-client finding is not filed.
         pc.Moonlight = MoonlightInfo{};
         pc.FwRules = {fwRule("Moonlight", "Block", "Public")};
       },
       {{"client", "error", "Брандмауэр Windows блокирует Moonlight", "", "fw_moonlight"}, publicInfo}},
  });
}

TEST(ClientRulesAllowVersionMissing, Table) {
  // Firewall on for Public only, which is enough for the missing-allow rule to run in the rows
  // that call fwOn.
  auto fwOn = [](PCInfo& pc) { pc.FwProfiles = {{"Private", false, "Block"}, {"Public", true, "Block"}}; };
  // Every missing-allow want carries fw_moonlight, like the block findings.
  const Want missingAllow = {"client", "warn", "Для «Клиент ZAVRO с микрофоном» нет разрешающего правила", "",
                             "fw_moonlight"};
  runTable({
      {"allow rule with empty protocol counts for UDP",
       [&](PCInfo& pc, NetResults&) {
         fwOn(pc);
         // An empty protocol counts as covering UDP, so this allow rule is enough.
         pc.FwRules = {fwRule("ZAVRO", "Allow", "Any", "")};
       },
       {}},
      {"allow rule for the client's path in another case, protocol Any",
       [&](PCInfo& pc, NetResults&) {
         fwOn(pc);
         // Action, program path and direction match without regard to case, and protocol Any
         // covers UDP.
         pc.FwRules = {fwRule("ZAVRO", "allow", "Any", "Any", true, "c:\\games\\zavro\\MOONLIGHT.exe", "inbound")};
       },
       {}},
      {"allow rule for TCP only", [&](PCInfo& pc, NetResults&) {
         fwOn(pc);
         // A TCP-only rule, one for another program, or an outbound rule each leave inbound UDP
         // for the client uncovered, so the warning stays.
         pc.FwRules = {fwRule("ZAVRO", "Allow", "Any", "TCP")};
       },
       {missingAllow}},
      {"allow rule for another program", [&](PCInfo& pc, NetResults&) {
         fwOn(pc);
         pc.FwRules = {fwRule("ZAVRO", "Allow", "Any", "UDP", true, "C:\\Other\\app.exe")};
       },
       {missingAllow}},
      {"outbound allow rule", [&](PCInfo& pc, NetResults&) {
         fwOn(pc);
         pc.FwRules = {fwRule("ZAVRO", "Allow", "Any", "UDP", true, "C:\\Games\\ZAVRO\\Moonlight.exe", "Outbound")};
       },
       {missingAllow}},
      {"client path unknown: any inbound allow rule counts", [&](PCInfo& pc, NetResults&) {
         fwOn(pc);
         // With the client path empty, an inbound UDP allow rule for any program counts.
         pc.Moonlight.Path = "";
         pc.FwRules = {fwRule("x", "Allow", "Any", "UDP", true, "C:\\Other\\app.exe")};
       },
       {}},
      {"firewall off everywhere", [](PCInfo& pc, NetResults&) { pc.FwProfiles = {{"Public", false, "Block"}}; }, {}},
      {"empty client name reads Moonlight",
       [&](PCInfo& pc, NetResults&) {
         fwOn(pc);
         // An empty client name makes the title fall back to «Moonlight».
         pc.Moonlight.Name = "";
       },
       {{"client", "warn", "Для «Moonlight» нет разрешающего правила", "", "fw_moonlight"}}},
      {"old ordinary client",
       [](PCInfo& pc, NetResults&) {
         // ZAVRO false marks an ordinary client, and 5.10.2 is below 6.0.0, so the old-version
         // info appears.
         pc.Moonlight.ZAVRO = false;
         pc.Moonlight.Version = "5.10.2";
       },
       {{"client", "info", "Старая версия Moonlight (5.10.2)", ""}}},
      {"version 6.0 is current",
       [](PCInfo& pc, NetResults&) {
         pc.Moonlight.ZAVRO = false;
         // 6.0 counts as current because versionLess reads the missing part as 0.
         pc.Moonlight.Version = "6.0";
       },
       {}},
      {"empty version: nothing",
       [](PCInfo& pc, NetResults&) {
         pc.Moonlight.ZAVRO = false;
         // An empty version is skipped, even though versionLess would call it less.
         pc.Moonlight.Version = "";
       },
       {}},
      {"a letter before the version reads as 0",
       [](PCInfo& pc, NetResults&) {
         pc.Moonlight.ZAVRO = false;
         // v6.1.0 reads as 0 under the letter-led rule, so it is reported old. Left unchanged, the
         // quiet client (the service's own at 1.0) gives nothing, and an empty MoonlightInfo gives
         // the not-found info naming deploy::kSiteDomain.
         pc.Moonlight.Version = "v6.1.0";
       },
       {{"client", "info", "Старая версия Moonlight (v6.1.0)", ""}}},
      {"the service's own client 1.0: nothing", [](PCInfo&, NetResults&) {}, {}},
      {"no client at all",
       [](PCInfo& pc, NetResults&) { pc.Moonlight = MoonlightInfo{}; },
       {exactly({"client", "info", "Клиент для игры не найден",
                 std::string("На этом ПК не найден ни «Клиент ZAVRO с микрофоном», ни Moonlight. Если вы играете "
                             "только через браузер — это нормально. Чтобы играть через клиент, скачайте его в "
                             "разделе «Загрузки» на ") +
                     deploy::kSiteDomain + ", откройте один раз ссылку подключения с сайта и проверьте ещё раз."})}},
  });
}

TEST(PCRulesSecondHalf, Table) {
  const std::string avText =
      "Сетевой экран антивируса может блокировать Moonlight отдельно от брандмауэра Windows. Если подключение не "
      "работает — добавьте Moonlight в доверенные программы антивируса или временно отключите сетевой экран.";
  // Seven products: the Defender entries (one in upper-case Cyrillic), a disabled Old Guard, and
  // Щит Плюс twice. Only enabled products of other makers are named, each once, in first-seen
  // order: Щит Плюс, NetWall.
  auto products = [](PCInfo& pc) {
    pc.Security = {{"Windows Defender Antivirus", "antivirus", true},
                   {"ЗАЩИТНИК Windows", "antivirus", true},
                   {"Microsoft Defender", "firewall", true},
                   {"Щит Плюс", "antivirus", true},
                   {"Old Guard", "antivirus", false},
                   {"NetWall", "firewall", true},
                   {"Щит Плюс", "firewall", true}};
  };
  // Metric 10 ties go to the first route listed, so the named interface carries the default route
  // over Other, and Backup's 100 loses.
  auto defaultVia = [](PCInfo& pc, std::string name) {
    pc.Routes = {route("Backup", 100), route(name, 10), route("Other", 10)};
  };
  runTable({
      {"other makers, some UDP port failed: warn, names once",
       [&](PCInfo& pc, NetResults& n) {
         products(pc);
         // Port 47999 returned nothing, so the antivirus finding is a warn; with every port
         // working, or with no UDP results, it stays info.
         n.UDP = {udp(47998, 4), udp(47999, 0)};
       },
       {exactly({"pc", "warn", "Сторонний антивирус: Щит Плюс, NetWall", avText})}},
      {"other makers, UDP all fine: info",
       [&](PCInfo& pc, NetResults& n) {
         products(pc);
         n.UDP = {udp(47998, 4)};
       },
       {{"pc", "info", "Сторонний антивирус: Щит Плюс, NetWall", ""}}},
      {"no UDP results: info",
       [&](PCInfo& pc, NetResults&) { products(pc); },
       {{"pc", "info", "Сторонний антивирус: Щит Плюс, NetWall", ""}}},
      {"only the system's own products", [](PCInfo& pc, NetResults&) {
         // Only Defender and Защитник Windows are installed, so there is no finding.
         pc.Security = {{"Windows Defender Antivirus", "antivirus", true}, {"Защитник Windows", "firewall", true}};
       },
       {}},
      {"public network on the default route, any case",
       [&](PCInfo& pc, NetResults&) {
         defaultVia(pc, "Ethernet");
         // Wi-Fi is off the default route; both Ethernet entries read as public in some letter
         // case, and the want expects the public-network finding twice.
         pc.Profiles = {{"Wi-Fi", "Public"}, {"Ethernet", "public"}, {"Ethernet", "PUBLIC"}};
       },
       {exactly({"pc", "info", "Сеть «Ethernet» — общедоступная",
                 "Для общедоступных сетей Windows строже фильтрует входящие пакеты. Если Moonlight не "
                 "подключается, сделайте сеть «Частной»: Параметры > Сеть и Интернет > свойства подключения."}),
        {"pc", "info", "Сеть «Ethernet» — общедоступная", ""}}},
      {"private network",
       [&](PCInfo& pc, NetResults&) {
         defaultVia(pc, "Ethernet");
         pc.Profiles = {{"Ethernet", "Private"}};
       },
       {}},
      {"MTU 1399 on the default-route adapter, status in lower case",
       [&](PCInfo& pc, NetResults&) {
         defaultVia(pc, "Ethernet");
         // Only the default-route adapter is measured: 1399 is under 1400 and warns although its
         // status is lowercase up, while Other's 1280 is ignored.
         pc.Adapters = {adapter("Ethernet", "Gigabit", "up", 1399), adapter("Other", "x", "Up", 1280)};
       },
       {exactly({"pc", "warn", "Маленький MTU у «Ethernet» (1399)",
                 "Сетевой адаптер передаёт пакеты меньше 1400 байт — видео может не проходить."})}},
      {"MTU 1400", [&](PCInfo& pc, NetResults&) {
         defaultVia(pc, "Ethernet");
         // Exactly 1400 passes.
         pc.Adapters = {adapter("Ethernet", "Gigabit", "Up", 1400)};
       },
       {}},
      {"MTU not reported", [&](PCInfo& pc, NetResults&) {
         defaultVia(pc, "Ethernet");
         // MTU 0 means not reported and gives nothing.
         pc.Adapters = {adapter("Ethernet", "Gigabit", "Up", 0)};
       },
       {}},
      {"small MTU on a disconnected adapter", [&](PCInfo& pc, NetResults&) {
         defaultVia(pc, "Ethernet");
         // A disconnected adapter is skipped however small its MTU.
         pc.Adapters = {adapter("Ethernet", "Gigabit", "Disconnected", 576)};
       },
       {}},
      {"no default route: names must be empty to match", [](PCInfo& pc, NetResults&) {
         // No routes leave the default-route name empty, so neither Ethernet's MTU 576 nor its
         // Public profile is matched.
         pc.Adapters = {adapter("Ethernet", "Gigabit", "Up", 576)};
         pc.Profiles = {{"Ethernet", "Public"}};
       },
       {}},
  });
}

}  // namespace
}  // namespace zv::testing
