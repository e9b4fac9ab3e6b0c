// PC and client rules: VPN and proxy; firewall block rules, allow rule,
// version, missing client; antivirus, public network, small MTU.
#include "client/verdict/pc_rules.h"

#include "base/deploy.h"
#include "client/report/format.h"
#include "client/collect/collect.h"
#include "client/fix/fix.h"
#include "client/report/text_case.h"
#include "client/verdict/pc_facts.h"

namespace zv {
namespace {

// Falls back to the generic name when the collected client name is empty, for use in finding
// titles.
std::string mlName(const PCInfo& pc) { return pc.Moonlight.Name.empty() ? "Moonlight" : pc.Moonlight.Name; }

}  // namespace

// Runs only the VPN and proxy checks; u and w feed the level so that a VPN finding is an error
// only when the main server's UDP results exist and none got a reply.
void pcRulesFirst(const PCInfo& pc, const NetResults& net, size_t u, size_t w, const AddFinding& add) {
  std::vector<Adapter> vpn = activeVPNAdapters(pc);
  const auto& procs = pc.VPNProcesses;
  if (!vpn.empty() || !procs.empty()) {
    std::string r = defaultRouteVia(pc);
    std::string text;
    if (!procs.empty()) text += "Запущено: " + join(procs, ", ") + ". ";
    if (!vpn.empty()) {
      std::vector<std::string> names;
      bool carriesAll = false;
      for (const Adapter& a : vpn) {
        names.push_back(a.Name + " (" + a.Description + ")");
        // The VPN adapter is counted as carrying all traffic when its name equals the interface
        // picked by defaultRouteVia.
        if (a.Name == r) carriesAll = true;
      }
      text += "Адаптеры: " + join(names, "; ") + ". ";
      if (carriesAll) text += "Весь интернет сейчас идёт через VPN. ";
    }
    text +=
        "VPN, прокси-клиенты и программы обхода блокировок (zapret, GoodbyeDPI) часто не пропускают UDP или "
        "увеличивают задержку. Отключите их на время игры или добавьте Moonlight в исключения.";
    // Example: u = 3, w = 0 gives "error"; u = 3, w = 1 or u = 0 gives "warn".
    std::string level = (u > 0 && w == 0) ? "error" : "warn";
    // A check bound to a non-VPN interface went around the VPN, so what it
    // measured says little about the VPN.
    if (net.Via && net.Via->Kind != "VPN") {
      text += " Эта проверка шла через сеть «" + net.Via->Name + "» в обход VPN.";
      // Only a warning is softened to info; an error stays an error even when the check bypassed
      // the VPN.
      if (level == "warn") level = "info";
    }
    add(level, "Включён VPN или обход блокировок", text, "");
  }

  // Either a manual proxy switch or an auto-config address alone is enough; trimSpace drops the
  // extra space when one of the two texts is empty.
  if (pc.Proxy.Enabled || !pc.Proxy.AutoConfig.empty()) {
    add("info", "Включён системный прокси",
        "Прокси: " + trimSpace(pc.Proxy.Server + " " + pc.Proxy.AutoConfig) +
            ". Moonlight его не использует, но браузер — да: в браузере и Moonlight сеть может работать по-разному.",
        "");
  }
}

void clientRules(const PCInfo& pc, const AddFinding& add) {
  std::vector<FwRule> blocks = moonlightBlockRules(pc);
  if (!blocks.empty()) {
    std::vector<std::string> rules, programs;
    // Each rule adds a line and its program; uniq below removes repeated lines and programs before
    // joining.
    for (const FwRule& r : blocks) {
      rules.push_back(strf("«%s» (%s, профиль %s)", r.Name.c_str(), r.Protocol.c_str(), r.Profile.c_str()));
      programs.push_back(r.Program);
    }
    bool applies = blockApplies(blocks, pc);
    // Whether the finding is an error or a warning depends only on blockApplies for the active
    // network profile.
    add(applies ? "error" : "warn",
        applies ? "Брандмауэр Windows блокирует Moonlight" : "Брандмауэр Windows блокирует Moonlight в других сетях",
        "Найдены запрещающие правила: " + join(uniq(rules), ", ") + " для " + join(uniq(programs), "; ") +
            ". Так бывает, если в окне «Разрешить доступ?» нажать «Отмена». "
            "Из-за этого TCP работает, а ответы по UDP до Moonlight не доходят (ошибка ENet / «ошибка 2»). "
            "Нажмите «Исправить» — правила будут удалены, а Moonlight разрешён (потребуются права администратора).",
        "fw_moonlight");
  }

  const MoonlightInfo& ml = pc.Moonlight;
  if (ml.Installed) {
    // The missing-allow check runs only without block rules, and only when at least one firewall
    // profile is enabled.
    if (blocks.empty()) {
      bool fwOn = false;
      for (const FwProfile& f : pc.FwProfiles) fwOn = fwOn || f.Enabled;
      if (fwOn && !moonlightAllowInbound("UDP", pc)) {
        add("warn", "Для «" + mlName(pc) + "» нет разрешающего правила",
            "В брандмауэре Windows нет разрешения для " + ml.Path +
                ". Обычно это не мешает, но если клиент не подключается — "
                "нажмите «Исправить», чтобы разрешить его (потребуются права администратора).",
            "fw_moonlight");
      }
    }
    // Skipped for the ZAVRO client and for an unknown version; e.g. "5.2.1" is below "6.0.0" and
    // gets the finding.
    if (!ml.ZAVRO && !ml.Version.empty() && versionLess(ml.Version, "6.0.0")) {
      add("info", "Старая версия Moonlight (" + ml.Version + ")",
          std::string("Обновите Moonlight с ") + deploy::kMoonlightSite +
              " — в новых версиях исправлены ошибки подключения.",
          "");
    }
  } else if (blocks.empty()) {
    add("info", "Клиент для игры не найден",
        std::string("На этом ПК не найден ни «Клиент ZAVRO с микрофоном», ни Moonlight. Если вы играете только "
                    "через браузер — это нормально. Чтобы играть через клиент, скачайте его в разделе «Загрузки» "
                    "на ") +
            deploy::kSiteDomain + ", откройте один раз ссылку подключения с сайта и проверьте ещё раз.",
        "");
  }
}

// Runs the antivirus, network-profile and MTU checks on the same route interface that
// defaultRouteVia picks.
void pcRulesSecond(const PCInfo& pc, size_t u, size_t w, const AddFinding& add) {
  std::vector<std::string> others;
  for (const SecProduct& s : pc.Security) {
    if (!s.Enabled) continue;
    std::string n = lowerText(s.Name);
    // Products named as the built-in Windows defender, in English or Russian, are skipped by
    // lowercase substring.
    if (n.find("windows defender") != std::string::npos || n.find("защитник") != std::string::npos ||
        n.find("microsoft defender") != std::string::npos)
      continue;
    others.push_back(s.Name);
  }
  if (!others.empty()) {
    // Warning when fewer UDP results got a reply than were sent (u = 3, w = 1); otherwise,
    // including u = 0, info.
    add(w < u ? "warn" : "info", "Сторонний антивирус: " + join(uniq(others), ", "),
        "Сетевой экран антивируса может блокировать Moonlight отдельно от брандмауэра Windows. Если подключение "
        "не работает — добавьте Moonlight в доверенные программы антивируса или временно отключите сетевой экран.",
        "");
  }

  std::string r = defaultRouteVia(pc);
  // One finding per profile entry on the route interface whose category folds to "Public".
  for (const NetProfile& p : pc.Profiles) {
    if (p.Interface == r && equalFold(p.Category, "Public")) {
      add("info", "Сеть «" + p.Interface + "» — общедоступная",
          "Для общедоступных сетей Windows строже фильтрует входящие пакеты. Если Moonlight не подключается, "
          "сделайте сеть «Частной»: Параметры > Сеть и Интернет > свойства подключения.",
          "");
    }
  }
  for (const Adapter& a : pc.Adapters) {
    // Only an Up adapter on the route interface counts; an MTU of 0 or below is ignored, so 1200
    // warns while 1400 does not.
    if (equalFold(a.Status, "Up") && a.MTU >= 1 && a.MTU <= 1399 && a.Name == r) {
      add("warn", strf("Маленький MTU у «%s» (%lld)", a.Name.c_str(), static_cast<long long>(a.MTU)),
          "Сетевой адаптер передаёт пакеты меньше 1400 байт — видео может не проходить.", "");
    }
  }
}

}  // namespace zv
