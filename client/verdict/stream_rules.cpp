// Stream test, stepped stream test and other-site findings.
#include "client/verdict/stream_rules.h"

#include "client/report/format.h"

namespace zv {
namespace {

// Genitive phrase naming where the stream came from, used inside each finding title.
std::string placeOf(const std::string& siteName) {
  return siteName.empty() ? "сервера проверки" : "площадки «" + siteName + "»";
}

// Integer division truncates: 2500 Kbps shows as 2 Mbit/s.
int stepMbps(const StreamStep& s) { return static_cast<int>(s.Kbps / 1000); }

}  // namespace

// Branches are tested in order and exactly one finding results, unless the stream is absent or
// never arrived while UDP failed.
void streamFindings(const std::optional<StreamResult>& opt, const std::string& siteName, const AddFinding& add,
                    bool udpWorks) {
  if (!opt) return;
  const StreamResult& s = *opt;
  std::string place = placeOf(siteName);
  if (!s.Steps.empty()) {
    stepFindings(s, place, add, udpWorks);
    return;
  }
  // Sent rate in Mbit/s, e.g. 20000 Kbps gives 20.
  double rate = static_cast<double>(s.Kbps) / 1000;
  if (!s.Error.empty() && s.Recv == 0) {
    if (!udpWorks) return;
    add("warn", "Поток видео от " + place + " не дошёл",
        "Одиночные пакеты проходят, а поток, похожий на видео, — нет (" + s.Error +
            "). Так бывает, когда провайдер ограничивает UDP-потоки. Moonlight в этом случае подключается, но "
            "картинка не появляется или обрывается.",
        "");
  } else if (s.LossPct >= 5 || (s.Sent > 0 && s.Mbps > 0 && s.Mbps < 0.6 * rate)) {
    add("error", "Поток видео от " + place + " теряется",
        strf("Из потока %.0f Мбит/с дошло %.1f Мбит/с, потери %.1f%%. Moonlight будет показывать рывки, квадраты "
             "или отключаться. Попробуйте снизить битрейт в настройках Moonlight; если не поможет — проблема на "
             "линии провайдера, отчёт поможет поддержке.",
             rate, s.Mbps, s.LossPct),
        "");
  } else if (s.LossPct >= 1 || s.DelayP95Ms >= 40) {
    add("warn", "Поток видео от " + place + " нестабилен",
        strf("Потери %.1f%%, задержка под нагрузкой растёт на %.0f мс. Возможны подтормаживания картинки — "
             "попробуйте снизить битрейт в Moonlight.",
             s.LossPct, s.DelayP95Ms),
        "");
  } else {
    add("ok", "Поток видео от " + place + " проходит",
        strf("Поток %.0f Мбит/с дошёл без заметных потерь (%.1f%%).", rate, s.LossPct), "");
  }
}

void stepFindings(const StreamResult& s, const std::string& place, const AddFinding& add, bool udpWorks) {
  // MaxOKKbps is the highest step without loss; first and last steps feed the numbers shown in the
  // texts.
  if (s.Steps.empty()) return;  // the caller guarantees a step; nothing to say without one
  double okRate = static_cast<double>(s.MaxOKKbps) / 1000;
  const StreamStep& first = s.Steps.front();
  const StreamStep& last = s.Steps.back();
  if (s.Recv == 0) {
    if (!udpWorks) return;
    add("warn", "Поток видео от " + place + " не дошёл",
        "Одиночные пакеты проходят, а поток, похожий на видео, — нет. Так бывает, когда провайдер ограничивает "
        "UDP-потоки. Moonlight в этом случае подключается, но картинка не появляется или обрывается.",
        "");
  } else if (s.MaxOKKbps == 0) {
    add("error", "Поток видео от " + place + " теряется",
        strf("Потери %.1f%% уже на %d Мбит/с. Moonlight будет показывать рывки, квадраты или отключаться. Поставьте "
             "в Moonlight битрейт 5 Мбит/с; если не поможет — проблема на линии провайдера, отчёт поможет поддержке.",
             s.LossPct, stepMbps(first)),
        "");
  } else if (s.MaxOKKbps < 20000) {
    add("warn", strf("Поток видео от %s проходит только до %.0f Мбит/с", place.c_str(), okRate),
        strf("Выше начинаются потери (%.1f%% на %d Мбит/с). Поставьте в Moonlight битрейт не выше %.0f Мбит/с, "
             "иначе картинка будет рассыпаться.",
             last.LossPct, stepMbps(last), 0.8 * okRate),
        "");
  } else if (s.DelayP95Ms >= 40) {
    add("warn", "Поток видео от " + place + " нестабилен",
        strf("Поток до %.0f Мбит/с проходит без потерь, но задержка под нагрузкой растёт на %.0f мс — возможны "
             "подтормаживания. Попробуйте снизить битрейт в Moonlight.",
             okRate, s.DelayP95Ms),
        "");
  } else if (s.MaxOKKbps < s.Kbps) {
    add("ok", "Поток видео от " + place + " проходит",
        strf("Без потерь до %.0f Мбит/с — для игры в 1080p этого хватает. Битрейт в Moonlight ставьте не выше "
             "%.0f Мбит/с.",
             okRate, 0.8 * okRate),
        "");
  } else {
    add("ok", "Поток видео от " + place + " проходит",
        strf("Поток до %.0f Мбит/с дошёл без потерь — для игры этого достаточно.", okRate), "");
  }
}

void peerFindings(bool mainUDPWorks, const AddFinding& add, const PeerResult& p) {
  std::string q = "«" + p.Name + "»";
  // A site that failed and gave no UDP results gets only this error; no port or stream finding
  // follows.
  if (!p.OK && p.UDP.empty()) {
    add("error", "Площадка " + q + " недоступна",
        "Сервер проверки на площадке " + q +
            " не ответил. Если основной сервер при этом работает — ваш провайдер не пропускает трафик до этой "
            "площадки. ПК на ней через Moonlight будут недоступны.",
        "");
    return;
  }
  int udpOK = 0, tcpOK = 0;
  for (const UDPResult& u : p.UDP) {
    if (u.Recv > 0) ++udpOK;
  }
  for (const TCPResult& t : p.TCP) {
    if (t.OK) ++tcpOK;
  }
  int udpN = static_cast<int>(p.UDP.size()), tcpN = static_cast<int>(p.TCP.size());
  // Port checks are ordered so that only the worst applies: all UDP failing, then partial UDP,
  // then partial TCP, then ok.
  if (udpOK == 0) {
    add("error",
        "UDP до площадки " + q + " " +
            (mainUDPWorks ? "не проходит, хотя до основного сервера проходит" : "не проходит"),
        "Moonlight работает только через UDP, поэтому ПК на этой площадке будут недоступны. Так бывает, когда "
        "провайдер режет трафик до отдельных адресов. Отправьте отчёт в поддержку.",
        "");
  } else if (udpOK < udpN) {
    add("warn", "Часть UDP-портов площадки " + q + " не работает", strf("Проходят %d из %d портов.", udpOK, udpN), "");
  } else if (tcpOK < tcpN) {
    add("warn", "Часть TCP-портов площадки " + q + " не работает", strf("Открыто %d из %d.", tcpOK, tcpN), "");
  } else {
    add("ok", "Площадка " + q + " доступна", strf("UDP и TCP проходят, задержка %.0f мс.", p.AvgRTTms), "");
  }
  // Stream wording about single packets passing holds when some UDP port replied or none was
  // tested, so the stream finding is kept in those cases.
  streamFindings(p.Stream, p.Name, add, udpOK > 0 || p.UDP.empty());
}

}  // namespace zv
