// streamFindings, stepFindings, peerFindings, and how analyze calls them.
#include <gtest/gtest.h>

#include "client/verdict/analyze.h"
#include "client/verdict/stream_rules.h"
#include "tests/verdict/finding_expect.h"
#include "tests/verdict/fixtures.h"

namespace zv::testing {
namespace {

// Table tests for the site rules. streamFindings judges a video-like UDP stream, single-rate or
// stepped; peerFindings judges one extra site from its hello, UDP and TCP probes and its own
// stream; analyze calls both, passing whether the main server's UDP worked. single, stepped and
// peer build the inputs, and collect runs a rule against a FindingList set to the sites area and
// returns what it added.
StreamResult single(int64_t kbps, int64_t sent, int64_t recv, double loss, double mbps, double delay = 0,
                    std::string err = "") {
  StreamResult s;
  s.Kbps = kbps;
  s.Port = 47998;
  s.Sent = sent;
  s.Recv = recv;
  s.LossPct = loss;
  s.Mbps = mbps;
  s.DelayP95Ms = delay;
  s.Error = std::move(err);
  return s;
}

// Stepped stream: Kbps is the top rate and Steps the per-rate results, with Sent fixed at 1000 and
// Recv defaulting to 1000.
StreamResult stepped(int64_t top, int64_t maxOK, std::vector<StreamStep> steps, double loss, double delay = 0,
                     int64_t recv = 1000) {
  StreamResult s;
  s.Kbps = top;
  s.Sent = 1000;
  s.Recv = recv;
  s.MaxOKKbps = maxOK;
  s.Steps = std::move(steps);
  s.LossPct = loss;
  s.DelayP95Ms = delay;
  return s;
}

// The area is set before the adder is handed out, so every finding added through it is filed under
// sites.
std::vector<Finding> collect(const std::function<void(const AddFinding&)>& f) {
  FindingList l;
  l.setArea("sites");
  f(l.adder());
  return l.take();
}

// The source wording used when no site name is given.
const std::string kMain = "сервера проверки";

TEST(StreamFindings, SingleRateTable) {
  struct Row {
    const char* name;
    std::optional<StreamResult> s;
    std::string site;
    std::vector<Want> want;
  };
  // Recv 0 means never arrived (a warn, with the error string quoted). Loss of 5 or more is an
  // error; loss of 1 or more, or a delay of 40 ms or more, is unstable. 0.99% and 39.9 ms pass,
  // with loss printed to one place (1.0%). A received rate far below the sent one is an error even
  // at 4.9% loss, but only when Sent is non-zero.
  std::vector<Row> rows = {
      {"absent", std::nullopt, "", {}},
      {"never arrived, error quoted",
       single(50000, 0, 0, 100, 0, 0, "поток не дошёл"),
       "",
       {exactly({"sites", "warn", "Поток видео от сервера проверки не дошёл",
                 "Одиночные пакеты проходят, а поток, похожий на видео, — нет (поток не дошёл). Так бывает, когда "
                 "провайдер ограничивает UDP-потоки. Moonlight в этом случае подключается, но картинка не "
                 "появляется или обрывается."})}},
      {"low received rate with packets sent: error even at 4.9 %",
       single(50000, 1000, 951, 4.9, 25),
       "",
       {exactly({"sites", "error", "Поток видео от сервера проверки теряется",
                 "Из потока 50 Мбит/с дошло 25.0 Мбит/с, потери 4.9%. Moonlight будет показывать рывки, квадраты "
                 "или отключаться. Попробуйте снизить битрейт в настройках Moonlight; если не поможет — проблема "
                 "на линии провайдера, отчёт поможет поддержке."})}},
      {"low rate but no sent count: passes",
       single(50000, 0, 950, 0.5, 25),
       "",
       {exactly({"sites", "ok", "Поток видео от сервера проверки проходит",
                 "Поток 50 Мбит/с дошёл без заметных потерь (0.5%)."})}},
      {"loss exactly 5", single(20000, 100, 95, 5.0, 19), "", {{"sites", "error", "Поток видео от " + kMain + " теряется", "потери 5.0%"}}},
      {"loss exactly 1: unstable",
       single(20000, 100, 99, 1.0, 19.8),
       "",
       {exactly({"sites", "warn", "Поток видео от сервера проверки нестабилен",
                 "Потери 1.0%, задержка под нагрузкой растёт на 0 мс. Возможны подтормаживания картинки — "
                 "попробуйте снизить битрейт в Moonlight."})}},
      {"delay exactly 40: unstable",
       single(20000, 100, 100, 0, 20, 40),
       "",
       {{"sites", "warn", "Поток видео от " + kMain + " нестабилен", "растёт на 40 мс"}}},
      {"just below both", single(20000, 100, 100, 0.99, 20, 39.9), "", {{"sites", "ok", "Поток видео от " + kMain + " проходит", "(1.0%)"}}},
      {"error with packets received is judged by the numbers",
       single(20000, 100, 50, 50, 10, 0, "поток прерван"),
       "Москва-2",
       {{"sites", "error", "Поток видео от площадки «Москва-2» теряется", "Из потока 20 Мбит/с дошло 10.0 Мбит/с"}}},
  };
  // An error string with packets received does not stop the numbers from being judged, and a site
  // name switches the source to площадки «…».
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    expectFindings(collect([&](const AddFinding& add) { streamFindings(r.s, r.site, add); }), r.want);
  }
}

TEST(StreamFindings, SteppedTable) {
  struct Row {
    const char* name;
    StreamResult s;
    std::vector<Want> want;
  };
  // No packets received gives never arrived without a quoted error. MaxOKKbps 0 is an error naming
  // the first step's loss and rate, with 2500 printed as 2. A clean limit below 20000 warns
  // only-up-to and quotes the next step's loss. From 20000 up, 45 ms delay is unstable, while 10
  // and 39.9 ms pass.
  std::vector<Row> rows = {
      {"nothing received",
       stepped(50000, 0, {{5000, 100, 0, 100, 0}}, 100, 0, 0),
       {exactly({"sites", "warn", "Поток видео от сервера проверки не дошёл",
                 "Одиночные пакеты проходят, а поток, похожий на видео, — нет. Так бывает, когда провайдер "
                 "ограничивает UDP-потоки. Moonlight в этом случае подключается, но картинка не появляется или "
                 "обрывается."})}},
      {"first step already bad",
       stepped(50000, 0, {{2500, 100, 88, 12.3, 2.2}, {5000, 100, 50, 50, 2.5}}, 12.3),
       {exactly({"sites", "error", "Поток видео от сервера проверки теряется",
                 "Потери 12.3% уже на 2 Мбит/с. Moonlight будет показывать рывки, квадраты или отключаться. "
                 "Поставьте в Moonlight битрейт 5 Мбит/с; если не поможет — проблема на линии провайдера, отчёт "
                 "поможет поддержке."})}},
      {"clean only up to 10 of 50",
       stepped(50000, 10000, {{5000, 100, 100, 0, 5}, {10000, 100, 100, 0, 10}, {20000, 100, 93, 7.3, 18.5}}, 0.0),
       {exactly({"sites", "warn", "Поток видео от сервера проверки проходит только до 10 Мбит/с",
                 "Выше начинаются потери (7.3% на 20 Мбит/с). Поставьте в Moonlight битрейт не выше 8 Мбит/с, "
                 "иначе картинка будет рассыпаться."})}},
      {"30 of 50 with a growing delay",
       stepped(50000, 30000, {{30000, 1, 1, 0, 30}, {50000, 1, 1, 9, 40}}, 0, 45),
       {exactly({"sites", "warn", "Поток видео от сервера проверки нестабилен",
                 "Поток до 30 Мбит/с проходит без потерь, но задержка под нагрузкой растёт на 45 мс — возможны "
                 "подтормаживания. Попробуйте снизить битрейт в Moonlight."})}},
      {"30 of 50, steady",
       stepped(50000, 30000, {{30000, 1, 1, 0, 30}, {50000, 1, 1, 9, 40}}, 0, 10),
       {exactly({"sites", "ok", "Поток видео от сервера проверки проходит",
                 "Без потерь до 30 Мбит/с — для игры в 1080p этого хватает. Битрейт в Moonlight ставьте не выше 24 "
                 "Мбит/с."})}},
      {"every step good",
       stepped(50000, 50000, {{20000, 1, 1, 0, 20}, {50000, 1, 1, 0, 50}}, 0, 39.9),
       {exactly({"sites", "ok", "Поток видео от сервера проверки проходит",
                 "Поток до 50 Мбит/с дошёл без потерь — для игры этого достаточно."})}},
      {"19999 is below 20000",
       stepped(50000, 19999, {{19999, 1, 1, 0, 20}, {25000, 1, 1, 2, 24}}, 0),
       {{"sites", "warn", "Поток видео от сервера проверки проходит только до 20 Мбит/с",
         "(2.0% на 25 Мбит/с). Поставьте в Moonlight битрейт не выше 16 Мбит/с"}}},
  };
  // The advised bitrate in these rows fits 80% of MaxOKKbps: 10000 gives 8, 30000 gives 24 and
  // 19999 gives 16; 19999 prints as 20 yet still counts below 20000.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    expectFindings(collect([&](const AddFinding& add) { streamFindings(r.s, "", add); }), r.want);
  }
}

// UDP and TCP lists are stored only when hello succeeded or probes were given, so a failed peer
// without probes has no probe results at all.
PeerResult peer(std::string name, bool ok, std::vector<UDPResult> u, std::vector<TCPResult> t) {
  PeerResult p;
  p.Name = std::move(name);
  p.Host = "diag.peer.test";
  p.OK = ok;
  if (ok || !u.empty()) p.UDP = std::move(u);
  if (ok || !t.empty()) p.TCP = std::move(t);
  // 23.6 prints as 24 ms in the all-fine text.
  p.AvgRTTms = 23.6;
  return p;
}

TEST(PeerFindings, Table) {
  struct Row {
    const char* name;
    bool mainWorks;
    PeerResult p;
    std::vector<Want> want;
  };
  auto withStream = [](PeerResult p) {
    p.Stream = single(20000, 100, 100, 0, 20);
    return p;
  };
  // A failed hello without probes gives only unavailability, and its stream is not judged. A UDP
  // shortfall hides a TCP one. UDP all down is an error, with the 'хотя' clause only when
  // mainWorks is true. A failed hello whose probes ran is judged by the probes, and a healthy
  // peer's stream follows, named after the site unless the name is empty.
  std::vector<Row> rows = {
      {"hello failed: nothing about its stream",
       true,
       withStream(peer("СПб", false, {}, {})),
       {exactly({"sites", "error", "Площадка «СПб» недоступна",
                 "Сервер проверки на площадке «СПб» не ответил. Если основной сервер при этом работает — ваш "
                 "провайдер не пропускает трафик до этой площадки. ПК на ней через Moonlight будут недоступны."})}},
      {"two of three UDP ports; UDP shortfall hides TCP shortfall",
       true,
       peer("СПб", true, {udp(1, 4), udp(2, 0), udp(3, 1)}, {tcp(1, false), tcp(2, true)}),
       {exactly({"sites", "warn", "Часть UDP-портов площадки «СПб» не работает", "Проходят 2 из 3 портов."})}},
      {"TCP shortfall",
       true,
       peer("СПб", true, {udp(1, 4)}, {tcp(1, false), tcp(2, true), tcp(3, false)}),
       {exactly({"sites", "warn", "Часть TCP-портов площадки «СПб» не работает", "Открыто 1 из 3."})}},
      {"no UDP while the main server works",
       true,
       peer("СПб", true, {udp(1, 0)}, {tcp(1, true)}),
       {exactly({"sites", "error", "UDP до площадки «СПб» не проходит, хотя до основного сервера проходит",
                 "Moonlight работает только через UDP, поэтому ПК на этой площадке будут недоступны. Так бывает, "
                 "когда провайдер режет трафик до отдельных адресов. Отправьте отчёт в поддержку."})}},
      {"no UDP anywhere", false, peer("СПб", true, {udp(1, 0)}, {tcp(1, true)}),
       {{"sites", "error", "UDP до площадки «СПб» не проходит", ""}}},
      {"hello failed but probes ran: judged by the probes",
       false,
       peer("СПб", false, {udp(1, 2)}, {tcp(1, true)}),
       {{"sites", "ok", "Площадка «СПб» доступна", ""}}},
      {"all fine, then its stream with the site's place",
       true,
       withStream(peer("СПб", true, {udp(1, 4)}, {tcp(1, true)})),
       {exactly({"sites", "ok", "Площадка «СПб» доступна", "UDP и TCP проходят, задержка 24 мс."}),
        {"sites", "ok", "Поток видео от площадки «СПб» проходит", ""}}},
      {"empty name: the stream uses the main server's wording",
       true,
       withStream(peer("", true, {udp(1, 4)}, {})),
       {{"sites", "ok", "Площадка «» доступна", ""}, {"sites", "ok", "Поток видео от сервера проверки проходит", ""}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    expectFindings(collect([&](const AddFinding& add) { peerFindings(r.mainWorks, add, r.p); }), r.want);
  }
}

TEST(AnalyzeSites, StreamThenPeersWithTheMainUDPFlag) {
  PCInfo pc = quietPC();
  NetResults n = quietNet();
  // Main UDP answered, so the peers are judged with mainWorks true, and A's dead UDP takes the
  // 'хотя до основного' wording.
  n.UDP = {udp(47998, 3)};
  n.Stream = single(20000, 100, 100, 0, 20);
  // B failed hello with no probes, so it is reported unavailable.
  n.Peers = {peer("A", true, {udp(1, 0)}, {}), peer("B", false, {}, {})};
  expectFindings(analyze(pc, n), {
                                     {"sites", "error", "UDP до площадки «A» не проходит, хотя до основного сервера проходит", ""},
                                     {"sites", "error", "Площадка «B» недоступна", ""},
                                     {"net", "ok", "UDP работает", ""},
                                     {"sites", "ok", "Поток видео от сервера проверки проходит", ""},
                                 });
}

// A stream that never arrived from a place where no single UDP packet came
// back either gives no finding of its own: "single packets pass" would be
// false, and the UDP finding already says it. Where single packets did come
// back, or no UDP probe ran, the finding stays.
TEST(StreamFindings, NeverArrivedNeedsWorkingUDP) {
  const auto never = single(50000, 0, 0, 100, 0, 0, "поток не дошёл");
  const auto neverStepped = stepped(50000, 0, {{5000, 100, 0, 100, 0}}, 100, 0, 0);
  const auto lossy = single(20000, 100, 50, 50, 10, 0, "поток прерван");
  // Never-arrived single and stepped streams are kept or dropped according to udpWorks, while a
  // stream with packets received is an error either way.
  for (bool udpWorks : {true, false}) {
    SCOPED_TRACE(udpWorks);
    auto a = collect([&](const AddFinding& add) { streamFindings(never, "", add, udpWorks); });
    auto b = collect([&](const AddFinding& add) { streamFindings(neverStepped, "Казань", add, udpWorks); });
    EXPECT_EQ(a.size(), udpWorks ? 1u : 0u);
    EXPECT_EQ(b.size(), udpWorks ? 1u : 0u);
    // Packets that did arrive are judged whatever single packets did.
    expectFindings(collect([&](const AddFinding& add) { streamFindings(lossy, "", add, udpWorks); }),
                   {{"sites", "error", "Поток видео от сервера проверки теряется", ""}});
  }

  PCInfo pc = quietPC();
  NetResults n = quietNet();
  // Both main ports are dead, so the main stream's never-arrived finding is dropped.
  n.UDP = {udp(47998, 0), udp(47999, 0)};
  n.Stream = never;
  // A's only UDP port is dead, so its stream finding goes; B's answered, so its never-arrived
  // finding is the single one counted.
  PeerResult deaf = peer("A", true, {udp(1, 0)}, {});
  deaf.Stream = never;
  PeerResult fine = peer("B", true, {udp(1, 4)}, {});
  fine.Stream = never;
  n.Peers = {deaf, fine};
  auto got = analyze(pc, n);
  int neverArrived = 0;
  for (const Finding& f : got) {
    if (f.Title.find("не дошёл") != std::string::npos) {
      ++neverArrived;
      EXPECT_EQ(f.Title, "Поток видео от площадки «B» не дошёл");
    }
  }
  EXPECT_EQ(neverArrived, 1);

  n.UDP.clear();  // the UDP probes did not run: nothing contradicts the wording
  n.Peers.clear();
  // With no UDP results nothing contradicts the wording, so the main stream's finding returns.
  got = analyze(pc, n);
  bool said = false;
  for (const Finding& f : got) said = said || f.Title == "Поток видео от сервера проверки не дошёл";
  EXPECT_TRUE(said);
}

}  // namespace
}  // namespace zv::testing
