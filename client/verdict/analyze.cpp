// analyze: connection, UDP, TCP, size and quality, public address (section
// "net"); then the PC, stream/peer, client and target sections; then the
// closing finding and the order by level.
#include "client/verdict/analyze.h"

#include "base/deploy.h"
#include "client/report/findings.h"
#include "client/report/format.h"
#include "client/verdict/pc_rules.h"
#include "client/verdict/stream_rules.h"

namespace zv {

// Each finding takes the area set by the latest setArea call, read at the moment it is added.
void FindingList::addFinding(std::string level, std::string title, std::string text, std::string fix) {
  items_.push_back(Finding{area_, std::move(level), std::move(title), std::move(text), std::move(fix)});
}

// The lambda captures this, so it is valid only while the FindingList lives. Since it reads area_
// on each call, later setArea calls also change the area of findings added through it.
AddFinding FindingList::adder() {
  return [this](std::string level, std::string title, std::string text, std::string fix) {
    addFinding(std::move(level), std::move(title), std::move(text), std::move(fix));
  };
}

UDPClasses udpClasses(const NetResults& net) {
  UDPClasses c;
  for (const UDPResult& u : net.UDP) {
    // A port with at least one reply counts as working. With no replies, it counts as one-way only
    // if the server's view was fetched and shows packets. For example, Recv 0 and ServerSeen 3 is
    // one-way when SeenFetched is set, and unreached when it is not.
    if (u.Recv >= 1)
      c.working.push_back(u.Port);
    else if (net.SeenFetched && u.ServerSeen > 0)
      c.oneWay.push_back(u.Port);
    else
      c.unreached.push_back(u.Port);
  }
  return c;
}

namespace {

const std::string kSite = deploy::kSiteDomain;

void connectionRules(const NetResults& net, FindingList& out) {
  // When all three checks fail there is one error finding and a return, so the separate DNS, site
  // and diagnostic warnings are not added as well.
  if (!net.DNSOK && !net.SiteOK && !net.DiagOK) {
    out.addFinding("error", "Нет интернета",
                   "Не открывается ни сайт ZAVRO, ни сервер проверки, адреса не находятся (DNS). "
                   "Проверьте подключение к интернету.");
    return;
  }
  if (!net.DNSOK) {
    out.addFinding("warn", "Не работает DNS",
                   "Имя " + kSite +
                       " не находится. Попробуйте в настройках сети указать DNS 1.1.1.1 или 8.8.8.8, "
                       "отключите VPN/прокси.");
  }
  if (!net.SiteOK) out.addFinding("warn", "Сайт " + kSite + " не открывается", "Ошибка: " + net.SiteError);
  if (!net.DiagOK) {
    out.addFinding("warn", "Сервер проверки недоступен по HTTP",
                   "Проверка UDP/TCP всё равно выполнена по прямому адресу. Если ниже тоже ошибки — возможно, "
                   "сервер проверки временно не работает: напишите в поддержку.");
  }
}

void udpRules(const NetResults& net, const UDPClasses& c, FindingList& out) {
  size_t u = c.total(), w = c.working.size();
  // With no UDP results at all, no UDP finding is written.
  if (u == 0) return;
  if (w == u) {
    out.addFinding("ok", "UDP работает",
                   strf("Пакеты UDP доходят до сервера и обратно на всех %d портах стриминга.", static_cast<int>(u)));
    return;
  }
  if (w > 0) {
    std::vector<int64_t> working = c.working;
    std::vector<int64_t> failed = c.oneWay;
    // The failed list joins the one-way and unreached ports. For example, working 47998 and 47999
    // with 48000 unreached gives a warning naming each group.
    failed.insert(failed.end(), c.unreached.begin(), c.unreached.end());
    out.addFinding("warn", "Часть UDP-портов блокируется",
                   "Работают: " + udpGroups(working) + ". Не работают: " + udpGroups(failed) +
                       ". Так бывает, когда провайдер или роутер режет отдельные порты. ПК на заблокированных "
                       "портах будут недоступны через Moonlight.");
    return;
  }
  // This is reached only when no port works. Any one-way port means the outgoing packets arrive
  // but the replies don't.
  if (!c.oneWay.empty()) {
    out.addFinding("error", "Ответы по UDP не возвращаются",
                   "Пакеты от вашего ПК доходят до сервера, но ответы до вас не доходят. Moonlight в этом случае "
                   "не может подключиться (ошибка ENet / «ошибка 2», пропадает видео).\n"
                   "Ответы режет что-то на входе: сетевой экран антивируса, брандмауэр, роутер или провайдер. "
                   "Попробуйте: отключить на время сетевой экран антивируса; перезагрузить роутер; подключиться "
                   "через другую сеть (например, раздать интернет с телефона) — если там работает, проблема у "
                   "провайдера или в роутере.");
    return;
  }
  // The claim that packets do not even reach the server is added only when the server's view was
  // fetched, because without it there is no server-side count.
  std::string text = net.SeenFetched ? "Пакеты не доходят даже до сервера. " : "";
  text +=
      "Moonlight работает только через UDP, поэтому подключиться не получится. Частые причины: VPN или прокси, "
      "которые пропускают только TCP; блокировка UDP провайдером или мобильным оператором; сетевой экран "
      "антивируса. Пока проблему не устранили — играйте через браузер на сайте " +
      kSite + ": он работает без UDP.";
  out.addFinding("error", "UDP не проходит", text);
}

void tcpRules(const NetResults& net, FindingList& out) {
  std::vector<int64_t> closed;
  for (const TCPResult& t : net.TCP) {
    if (!t.OK) closed.push_back(t.Port);
  }
  size_t total = net.TCP.size();
  // The total > 0 check keeps an empty TCP list from matching the all-closed case, since 0 closed
  // of 0 would be equal.
  if (total > 0 && closed.size() == total) {
    // With the hello failed too, the diagnostic-server finding stands for it.
    if (net.DiagOK) {
      out.addFinding("error", "Порты стриминга по TCP закрыты",
                     "Сайт открывается, а порты 47984/47989/48010 — нет. Их может блокировать антивирус, "
                     "корпоративная сеть или провайдер.");
    }
    return;
  }
  // Only a partial closure reaches here. The closed ports are listed with the same grouping as the
  // UDP ports.
  if (!closed.empty()) out.addFinding("warn", "Часть TCP-портов закрыта", "Не открываются: " + udpGroups(closed) + ".");
}

void qualityRules(const NetResults& net, FindingList& out) {
  for (const SizeResult& s : net.Sizes) {
    // Only the first failing size at or below 1400 bytes is reported, and failures above 1400 are
    // ignored. For example, sizes 1200 OK and 1400 failed give one warning naming 1400.
    if (!s.OK && s.Size <= 1400) {
      out.addFinding("warn", "Большие пакеты теряются",
                     strf("UDP-пакеты размером %lld байт не проходят, а маленькие проходят. Видео идёт пакетами "
                          "около 1400 байт — изображение может не появиться или рассыпаться. Обычно виноват VPN "
                          "или PPPoE/мобильная сеть. Попробуйте без VPN или в настройках Moonlight уменьшить "
                          "разрешение и битрейт.",
                          static_cast<long long>(s.Size)));
      break;
    }
  }
  // The loss (5 % or more), jitter (15 ms or more) and average round trip (80 ms or more)
  // thresholds are checked separately, so several can fire together.
  if (net.LossPct >= 5) {
    out.addFinding("warn", strf("Потери пакетов %.0f%%", net.LossPct),
                   "Соединение теряет пакеты — будут подвисания и артефакты. Подключите ПК кабелем вместо Wi-Fi, "
                   "закройте загрузки и торренты.");
  }
  if (net.JitterMs >= 15) {
    out.addFinding("warn", strf("Нестабильная задержка (джиттер %.0f мс)", net.JitterMs),
                   "Задержка сильно скачет — картинка будет дёргаться. Чаще всего из-за Wi-Fi: попробуйте кабель "
                   "или диапазон 5 ГГц.");
  }
  if (net.AvgRTTms >= 80) {
    out.addFinding("info", strf("Высокая задержка до сервера (%.0f мс)", net.AvgRTTms),
                   "Играть можно, но управление будет ощущаться с задержкой. Выбирайте ПК поближе к вам.");
  }
}

void publicAddressRule(const NetResults& net, FindingList& out) {
  std::string mapped;
  // Only the first port that reported a mapped address is used for the comparison.
  for (const UDPResult& u : net.UDP) {
    if (!u.MappedIP.empty()) {
      mapped = u.MappedIP;
      break;
    }
  }
  // A missing address on either side gives no finding, and so do equal ones.
  if (net.PublicIP.empty() || mapped.empty() || net.PublicIP == mapped) return;
  out.addFinding("warn", "TCP и UDP выходят в интернет с разных адресов",
                 strf("Для TCP ваш адрес %s, для UDP — %s. Значит, часть трафика идёт через VPN или прокси. "
                      "Отключите VPN на время игры или добавьте Moonlight в исключения VPN.",
                      net.PublicIP.c_str(), mapped.c_str()));
}

void targetRules(const TargetResult& t, FindingList& out) {
  // A lookup error ends the check before any ports are counted.
  if (!t.Error.empty()) {
    out.addFinding("error", "ПК " + t.Host + " не найден", t.Error);
    return;
  }
  int open = 0;
  for (const auto& [port, ok] : t.TCP) {
    if (ok) ++open;
  }
  // With some ports open, a streaming-server answer makes the finding OK. Otherwise it is partial:
  // for example, 2 of 3 ports open gives the count "2 из 3".
  if (open == 0) {
    out.addFinding("error", "ПК " + t.Host + " недоступен",
                   "Порты ПК не отвечают. Возможно, ПК выключен или сессия ещё не началась. Если на сайте сессия "
                   "активна — напишите в поддержку.");
  } else if (t.Sunshine) {
    out.addFinding("ok", "ПК " + t.Host + " отвечает",
                   "Сервер стриминга на ПК отвечает по TCP. UDP с ПК можно проверить только подключением в "
                   "Moonlight.");
  } else {
    out.addFinding("warn", "ПК " + t.Host + " отвечает частично",
                   strf("Открыто портов: %d из %d.", open, static_cast<int>(t.TCP.size())));
  }
}

}  // namespace

std::vector<Finding> analyze(const PCInfo& pc, const NetResults& net) {
  FindingList out;
  // One adder is made for all the sections, and it relies on the setArea calls below to label each
  // section.
  AddFinding add = out.adder();
  UDPClasses c = udpClasses(net);
  size_t u = c.total(), w = c.working.size();

  out.setArea("net");
  connectionRules(net, out);
  udpRules(net, c, out);
  tcpRules(net, out);
  // The size and quality checks run only when at least one UDP port works.
  if (w > 0) qualityRules(net, out);
  publicAddressRule(net, out);

  out.setArea("pc");
  pcRulesFirst(pc, net, u, w, add);

  out.setArea("sites");
  // Stream findings are judged as usable when some UDP port works or when no UDP probe was run at
  // all.
  streamFindings(net.Stream, "", add, w > 0 || net.UDP.empty());
  for (const PeerResult& p : net.Peers) peerFindings(w > 0, add, p);

  out.setArea("client");
  clientRules(pc, add);
  // The area is switched back to "pc", so the second PC pass is filed with the first even though
  // the client rules ran between them.
  out.setArea("pc");
  pcRulesSecond(pc, u, w, add);

  if (net.Target) {
    out.setArea("target");
    targetRules(*net.Target, out);
  }

  // The single OK finding is added only when no section added anything, and before sorting.
  if (out.items().empty()) {
    out.setArea("net");
    out.addFinding("ok", "Проблем не найдено", "");
  }
  std::vector<Finding> findings = out.take();
  sortFindings(findings);
  return findings;
}

}  // namespace zv
