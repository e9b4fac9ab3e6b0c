// analyze, section "net" and "target": connection, UDP classes, TCP, sizes
// and path quality, public address, the closing finding and the level order.
#include <gtest/gtest.h>

#include <functional>

#include "base/deploy.h"
#include "client/report/findings.h"
#include "client/verdict/analyze.h"
#include "tests/verdict/finding_expect.h"
#include "tests/verdict/fixtures.h"

namespace zv::testing {
namespace {

// Expected texts take the domain from the deployed constant, so they follow it if it changes.
const std::string kSite = deploy::kSiteDomain;

// A table row: its name shows in SCOPED_TRACE, setup edits the quiet fixtures, and want lists the
// findings in the order analyze must return them.
struct Row {
  const char* name;
  std::function<void(PCInfo&, NetResults&)> setup;
  std::vector<Want> want;
};

// Every row starts from quietPC and quietNet, on which no rule fires, so each finding comes from
// the row's setup; expectFindings checks the count and the order exactly.
void runTable(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PCInfo pc = quietPC();
    NetResults net = quietNet();
    row.setup(pc, net);
    expectFindings(analyze(pc, net), row.want);
  }
}

// The closing finding analyze adds when nothing else is found; kUDPWorks1 is the ok finding for
// exactly one working UDP port, with the count 1 inside its text.
const Want kNothing = exactly({"net", "ok", "Проблем не найдено", ""});
const Want kUDPWorks1 = exactly(
    {"net", "ok", "UDP работает", "Пакеты UDP доходят до сервера и обратно на всех 1 портах стриминга."});

TEST(AnalyzeConnection, Table) {
  runTable({
      {"everything fine, nothing probed", [](PCInfo&, NetResults&) {}, {kNothing}},
      {"no internet: one finding only",
       [](PCInfo&, NetResults& n) {
         // With all three checks false, the three failures fold into one finding, and SiteError
         // does not add a separate site finding.
         n.DNSOK = n.SiteOK = n.DiagOK = false;
         n.SiteError = "timeout";
       },
       {exactly({"net", "error", "Нет интернета",
                 "Не открывается ни сайт ZAVRO, ни сервер проверки, адреса не находятся (DNS). Проверьте "
                 "подключение к интернету."})}},
      {"no internet still runs the UDP rules",
       [](PCInfo&, NetResults& n) {
         n.DNSOK = n.SiteOK = n.DiagOK = false;
         // A connection failure does not stop the UDP rules: one unreached port adds its own error
         // after the connection error.
         n.UDP = {udp(47998, 0)};
       },
       {{"net", "error", "Нет интернета", ""}, {"net", "error", "UDP не проходит", "Moonlight работает только"}}},
      {"DNS failed, site answered, hello failed",
       [](PCInfo&, NetResults& n) { n.DNSOK = n.DiagOK = false; },
       {exactly({"net", "warn", "Не работает DNS",
                 "Имя " + kSite +
                     " не находится. Попробуйте в настройках сети указать DNS 1.1.1.1 или 8.8.8.8, отключите "
                     "VPN/прокси."}),
        exactly({"net", "warn", "Сервер проверки недоступен по HTTP",
                 "Проверка UDP/TCP всё равно выполнена по прямому адресу. Если ниже тоже ошибки — возможно, "
                 "сервер проверки временно не работает: напишите в поддержку."})}},
      {"site failed whatever DNS is",
       [](PCInfo&, NetResults& n) {
         // DNS and the site are reported separately, and the site finding's text ends with
         // SiteError as given.
         n.DNSOK = false;
         n.SiteOK = false;
         n.SiteError = "HTTP 502";
       },
       {{"net", "warn", "Не работает DNS", ""},
        exactly({"net", "warn", "Сайт " + kSite + " не открывается", "Ошибка: HTTP 502"})}},
      {"only the site failed",
       [](PCInfo&, NetResults& n) {
         n.SiteOK = false;
         n.SiteError = "connection refused";
       },
       {exactly({"net", "warn", "Сайт " + kSite + " не открывается", "Ошибка: connection refused"})}},
  });
}

TEST(AnalyzeUDP, Table) {
  runTable({
      {"all ports work",
       [](PCInfo&, NetResults& n) { n.UDP = {udp(47998, 4), udp(47999, 1), udp(48000, 3)}; },
       {exactly({"net", "ok", "UDP работает",
                 "Пакеты UDP доходят до сервера и обратно на всех 3 портах стриминга."})}},
      {"working, one-way and unreached: failed ports listed together, sorted",
       [](PCInfo&, NetResults& n) {
         // 48000 reached the server without replies (one-way), 47998 works, and 47999 and 48010
         // reached nothing; the text lists failed ports sorted and merges consecutive ones into a
         // range such as "47999-48000".
         n.SeenFetched = true;
         n.UDP = {udp(48000, 0, 2), udp(47998, 4, 4), udp(47999, 0, 0), udp(48010, 0, 0)};
       },
       {exactly({"net", "warn", "Часть UDP-портов блокируется",
                 "Работают: 47998. Не работают: 47999-48000, 48010. Так бывает, когда провайдер или роутер режет "
                 "отдельные порты. ПК на заблокированных портах будут недоступны через Moonlight."})}},
      {"replies do not come back",
       [](PCInfo&, NetResults& n) {
         // No port got replies but at least one reached the server, which gives the
         // replies-blocked error; this needs SeenFetched.
         n.SeenFetched = true;
         n.UDP = {udp(47998, 0, 4), udp(47999, 0, 0)};
       },
       {exactly({"net", "error", "Ответы по UDP не возвращаются",
                 "Пакеты от вашего ПК доходят до сервера, но ответы до вас не доходят. Moonlight в этом случае не "
                 "может подключиться (ошибка ENet / «ошибка 2», пропадает видео).\nОтветы режет что-то на входе: "
                 "сетевой экран антивируса, брандмауэр, роутер или провайдер. Попробуйте: отключить на время "
                 "сетевой экран антивируса; перезагрузить роутер; подключиться через другую сеть (например, "
                 "раздать интернет с телефона) — если там работает, проблема у провайдера или в роутере."})}},
      {"nothing reached the server, account fetched",
       [](PCInfo&, NetResults& n) {
         // Zero server counts on every port mean packets never reached the server.
         n.SeenFetched = true;
         n.UDP = {udp(47998, 0, 0)};
       },
       {exactly({"net", "error", "UDP не проходит",
                 "Пакеты не доходят даже до сервера. Moonlight работает только через UDP, поэтому подключиться не "
                 "получится. Частые причины: VPN или прокси, которые пропускают только TCP; блокировка UDP "
                 "провайдером или мобильным оператором; сетевой экран антивируса. Пока проблему не устранили — "
                 "играйте через браузер на сайте " +
                     kSite + ": он работает без UDP."})}},
      {"server counts without a fetched account are not one-way",
       [](PCInfo&, NetResults& n) {
         // Without a fetched account the ServerSeen counts are ignored, so seen=5 still gives the
         // reached-nothing finding.
         n.SeenFetched = false;
         n.UDP = {udp(47998, 0, 5)};
       },
       {{"net", "error", "UDP не проходит", "Moonlight работает только через UDP"}}},
  });
  // The text without a fetched account starts with the general sentence.
  NetResults n = quietNet();
  // The same setup checked on its own: rfind at 0 asserts the text begins with the general
  // sentence.
  n.UDP = {udp(47998, 0, 5)};
  auto got = analyze(quietPC(), n);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Text.rfind("Moonlight работает только через UDP", 0), 0u) << got[0].Text;
}

TEST(AnalyzeTCP, Table) {
  runTable({
      {"all closed with the hello working",
       [](PCInfo&, NetResults& n) { n.TCP = {tcp(47984, false), tcp(47989, false), tcp(48010, false)}; },
       {exactly({"net", "error", "Порты стриминга по TCP закрыты",
                 "Сайт открывается, а порты 47984/47989/48010 — нет. Их может блокировать антивирус, "
                 "корпоративная сеть или провайдер."})}},
      {"all closed while the hello failed: only the server finding",
       [](PCInfo&, NetResults& n) {
         // With the hello failing, closed TCP ports raise nothing of their own; only the server
         // warning remains.
         n.DiagOK = false;
         n.TCP = {tcp(47984, false), tcp(47989, false)};
       },
       {{"net", "warn", "Сервер проверки недоступен по HTTP", ""}}},
      {"some closed",
       [](PCInfo&, NetResults& n) { n.TCP = {tcp(48010, false), tcp(47984, true), tcp(47989, false)}; },
       {exactly({"net", "warn", "Часть TCP-портов закрыта", "Не открываются: 47989, 48010."})}},
      {"all open", [](PCInfo&, NetResults& n) { n.TCP = {tcp(47984, true)}; }, {kNothing}},
  });
}

TEST(AnalyzeQuality, Table) {
  // Size and quality rules need at least one working UDP port, as the last row shows, so most rows
  // add one.
  auto oneUDP = [](NetResults& n) { n.UDP = {udp(47998, 4)}; };
  runTable({
      {"failed 1472 then 1200: one finding about 1200",
       [&](PCInfo&, NetResults& n) {
         oneUDP(n);
         // 1472 is above 1400 and is ignored; 1200 is the first failed size at or below 1400 and
         // is the only one reported.
         n.Sizes = {{1472, false}, {1200, false}, {1000, true}, {500, true}};
       },
       {exactly({"net", "warn", "Большие пакеты теряются",
                 "UDP-пакеты размером 1200 байт не проходят, а маленькие проходят. Видео идёт пакетами около 1400 "
                 "байт — изображение может не появиться или рассыпаться. Обычно виноват VPN или PPPoE/мобильная "
                 "сеть. Попробуйте без VPN или в настройках Moonlight уменьшить разрешение и битрейт."}),
        kUDPWorks1}},
      {"failed 1400 counts, only the first",
       [&](PCInfo&, NetResults& n) {
         oneUDP(n);
         // The first failed size in list order is reported, here 1000 although 1400 failed too.
         n.Sizes = {{1000, false}, {1400, false}};
       },
       {{"net", "warn", "Большие пакеты теряются", "размером 1000 байт"}, kUDPWorks1}},
      {"only sizes above 1400 failed",
       [&](PCInfo&, NetResults& n) {
         oneUDP(n);
         // Failures only above 1400 add nothing.
         n.Sizes = {{1472, false}, {1401, false}};
       },
       {kUDPWorks1}},
      {"thresholds exactly reached",
       [&](PCInfo&, NetResults& n) {
         oneUDP(n);
         // Each threshold is inclusive: 5% loss and 15 ms jitter give warnings, 80 ms round trip
         // gives info.
         n.LossPct = 5.0;
         n.JitterMs = 15;
         n.AvgRTTms = 80;
       },
       {exactly({"net", "warn", "Потери пакетов 5%",
                 "Соединение теряет пакеты — будут подвисания и артефакты. Подключите ПК кабелем вместо Wi-Fi, "
                 "закройте загрузки и торренты."}),
        exactly({"net", "warn", "Нестабильная задержка (джиттер 15 мс)",
                 "Задержка сильно скачет — картинка будет дёргаться. Чаще всего из-за Wi-Fi: попробуйте кабель или "
                 "диапазон 5 ГГц."}),
        exactly({"net", "info", "Высокая задержка до сервера (80 мс)",
                 "Играть можно, но управление будет ощущаться с задержкой. Выбирайте ПК поближе к вам."}),
        kUDPWorks1}},
      {"just below the thresholds",
       [&](PCInfo&, NetResults& n) {
         oneUDP(n);
         n.LossPct = 4.99;
         n.JitterMs = 14.9;
         n.AvgRTTms = 79.9;
       },
       {kUDPWorks1}},
      {"numbers round as printf does",
       [&](PCInfo&, NetResults& n) {
         oneUDP(n);
         // 12.5 prints as 12 and 15.5 as 16 (ties to even), while 99.51 rounds up to 100 in the
         // title.
         n.LossPct = 12.5;   // exact half: to even
         n.JitterMs = 15.5;  // exact half: to even
         n.AvgRTTms = 99.51;
       },
       {{"net", "warn", "Потери пакетов 12%", ""},
        {"net", "warn", "Нестабильная задержка (джиттер 16 мс)", ""},
        {"net", "info", "Высокая задержка до сервера (100 мс)", ""},
        kUDPWorks1}},
      {"no working UDP port: no size or quality finding",
       [](PCInfo&, NetResults& n) {
         // Without a working port, 100% loss, 50 ms jitter, 200 ms and a failed size all stay
         // silent.
         n.UDP = {udp(47998, 0)};
         n.Sizes = {{1200, false}};
         n.LossPct = 100;
         n.JitterMs = 50;
         n.AvgRTTms = 200;
       },
       {{"net", "error", "UDP не проходит", ""}}},
  });
}

TEST(AnalyzePublicAddress, Table) {
  runTable({
      {"first non-empty mapped address differs",
       [](PCInfo&, NetResults& n) {
         n.PublicIP = "203.0.113.5";
         n.UDP = {udp(47998, 0), udp(47999, 0, 0, "198.51.100.7"), udp(48000, 0, 0, "203.0.113.5")};
       },
       {{"net", "error", "UDP не проходит", ""},
        exactly({"net", "warn", "TCP и UDP выходят в интернет с разных адресов",
                 "Для TCP ваш адрес 203.0.113.5, для UDP — 198.51.100.7. Значит, часть трафика идёт через VPN или "
                 "прокси. Отключите VPN на время игры или добавьте Moonlight в исключения VPN."})}},
      {"same address",
       [](PCInfo&, NetResults& n) {
         n.PublicIP = "203.0.113.5";
         n.UDP = {udp(47998, 4, 4, "203.0.113.5")};
       },
       {kUDPWorks1}},
      {"no public address from the hello",
       [](PCInfo&, NetResults& n) { n.UDP = {udp(47998, 4, 4, "203.0.113.5")}; },
       {kUDPWorks1}},
  });
}

TEST(AnalyzeTarget, Table) {
  // Builds a TargetResult for the fixed name gamepc.lan, which appears in every expected title.
  auto target = [](std::map<std::string, bool> tcp, bool sunshine, std::string err = "") {
    TargetResult t;
    t.Host = "gamepc.lan";
    t.TCP = std::move(tcp);
    t.Sunshine = sunshine;
    t.Error = std::move(err);
    return t;
  };
  // An Error wins over all else; an empty TCP map counts as unreachable; all-closed ports are
  // unreachable even with Sunshine set; Sunshine with one open port is ok; open ports without
  // Sunshine give a partial warning counting the map's entries, here 1 of 3.
  runTable({
      {"not found",
       [&](PCInfo&, NetResults& n) { n.Target = target({}, false, "адрес не найден"); },
       {exactly({"target", "error", "ПК gamepc.lan не найден", "адрес не найден"})}},
      {"no port probed counts as unreachable",
       [&](PCInfo&, NetResults& n) { n.Target = target({}, false); },
       {exactly({"target", "error", "ПК gamepc.lan недоступен",
                 "Порты ПК не отвечают. Возможно, ПК выключен или сессия ещё не началась. Если на сайте сессия "
                 "активна — напишите в поддержку."})}},
      {"ports closed",
       [&](PCInfo&, NetResults& n) { n.Target = target({{"47984", false}, {"47989", false}}, true); },
       {{"target", "error", "ПК gamepc.lan недоступен", ""}}},
      {"host answers, some ports closed",
       [&](PCInfo&, NetResults& n) { n.Target = target({{"47984", true}, {"47989", false}}, true); },
       {exactly({"target", "ok", "ПК gamepc.lan отвечает",
                 "Сервер стриминга на ПК отвечает по TCP. UDP с ПК можно проверить только подключением в "
                 "Moonlight."})}},
      {"ports open but no streaming host",
       [&](PCInfo&, NetResults& n) {
         n.Target = target({{"47984", true}, {"47989", false}, {"48010", false}}, false);
       },
       {exactly({"target", "warn", "ПК gamepc.lan отвечает частично", "Открыто портов: 1 из 3."})}},
  });
}

// Findings sort by level first; within a level the "net" info comes before the "client" info, and
// the ok finding comes last.
TEST(AnalyzeOrder, LevelBeatsSection) {
  PCInfo pc = quietPC();
  NetResults n = quietNet();
  n.UDP = {udp(47998, 4)};
  n.AvgRTTms = 85;                          // info, "net"
  pc.FwProfiles = {{"Public", true, "Block"}};  // missing allow rule: warn, "client"
  pc.Moonlight.Version = "5.0";
  pc.Moonlight.ZAVRO = false;  // old version: info, "client", after the "net" info
  expectFindings(analyze(pc, n), {
                                     {"client", "warn", "Для «Клиент ZAVRO с микрофоном» нет разрешающего правила",
                                      "", "fw_moonlight"},
                                     {"net", "info", "Высокая задержка до сервера (85 мс)", ""},
                                     {"client", "info", "Старая версия Moonlight (5.0)", ""},
                                     kUDPWorks1,
                                 });
}

// Within the warn level sections follow a fixed sequence in which "pc" occurs twice, before
// "sites" and again after "client"; the adapter's info comes after every warning.
TEST(AnalyzeOrder, SectionsInSequenceWithinALevel) {
  PCInfo pc = quietPC();
  NetResults n = quietNet();
  n.SiteOK = false;                                        // warn net
  pc.VPNProcesses = {"zapret"};                            // warn pc (first half)
  n.Stream = StreamResult{};                               // sites
  n.Stream->Kbps = 50000;
  n.Stream->Sent = 100;
  n.Stream->Recv = 99;
  n.Stream->LossPct = 1;                                   // warn sites
  pc.FwRules = {fwRule("Moonlight", "Block", "Private")};  // warn client (not the active profile)
  pc.Routes = {route("Ethernet", 5)};
  pc.Profiles = {{"Ethernet", "Public"}};
  pc.Adapters = {adapter("Ethernet", "Gigabit", "Up", 1300)};  // warn pc (second half); also info public net
  // One open port and no streaming host gives the partial-warning target finding.
  n.Target = TargetResult{"pc.lan", "", {{"47984", true}}, false, ""};  // warn target
  auto got = analyze(pc, n);
  std::vector<std::string> order;
  for (const Finding& f : got) order.push_back(f.Level + "/" + f.Area);
  EXPECT_EQ(order, (std::vector<std::string>{"warn/net", "warn/pc", "warn/sites", "warn/client", "warn/pc",
                                             "warn/target", "info/pc"}))
      << describe(got);
}

// A stream with no loss yields an ok finding, and that alone replaces the closing one.
TEST(AnalyzeOrder, AnOkFindingPreventsTheClosingOne) {
  NetResults n = quietNet();
  n.Stream = StreamResult{};
  n.Stream->Kbps = 20000;
  n.Stream->Sent = 100;
  n.Stream->Recv = 100;
  expectFindings(analyze(quietPC(), n), {{"sites", "ok", "Поток видео от сервера проверки проходит", ""}});
}

// An adder taken before setArea stamps the area current when it is called, not when it was made.
TEST(FindingList, AreaIsTheOneCurrentAtTheCall) {
  FindingList l;
  AddFinding add = l.adder();
  l.setArea("sites");
  add("warn", "a", "", "");
  l.setArea("client");
  l.addFinding("info", "b", "t", "ml_settings");
  ASSERT_EQ(l.items().size(), 2u);
  EXPECT_EQ(l.items()[0].Area, "sites");
  EXPECT_EQ(l.items()[1].Area, "client");
  EXPECT_EQ(l.items()[1].Fix, "ml_settings");
}

}  // namespace
}  // namespace zv::testing

namespace zv::testing {
namespace {

// An unknown level ranks with error; "x" stays between e1 and e2, so equal ranks keep their input
// order, then warn, then ok.
TEST(SortFindings, UnknownLevelSortsWithError) {
  std::vector<Finding> f = {{"", "ok", "o", "", ""}, {"", "warn", "w", "", ""}, {"", "error", "e1", "", ""},
                            {"", "fatal", "x", "", ""}, {"", "error", "e2", "", ""}};
  sortFindings(f);
  std::string order;
  for (const auto& x : f) order += x.Title + " ";
  EXPECT_EQ(order, "e1 x e2 w o ");
}

}  // namespace
}  // namespace zv::testing
