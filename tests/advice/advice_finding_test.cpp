// adviceFindingText and adviceFinding: improvable, fitting and never
// configured settings, the program lines.
#include <gtest/gtest.h>

#include "client/advice/advice_finding.h"

namespace zv {
namespace {

// Closing paragraph the table expects after the change list, and after the reasons when present;
// its leading newline follows the last bullet's own newline, which leaves a blank line before it.
const std::string kClosing =
    "\nНажмите «Применить» (клиент должен быть закрыт). Прежние настройки сохранятся — их можно вернуть.";

// Empty changes or reasons are left unassigned, so those fields keep their default state instead
// of receiving an empty list.
MLAdvice advice(MLSettings cur, MLSettings rec, std::vector<std::string> changes, std::vector<std::string> reasons,
                bool important) {
  MLAdvice a;
  a.Current = cur;
  a.Recommended = rec;
  if (!changes.empty()) a.Changes = changes;
  if (!reasons.empty()) a.Reasons = reasons;
  a.Important = important;
  return a;
}

// Marks the client installed. Rows with an empty name expect the titles to use the default client
// name, and path and other feed the program lines.
PCInfo client(std::string name, std::string path = "", std::string other = "") {
  PCInfo pc;
  pc.Moonlight.Installed = true;
  pc.Moonlight.Name = std::move(name);
  pc.Moonlight.Path = std::move(path);
  pc.Moonlight.OtherPath = std::move(other);
  return pc;
}

// Identical current and recommended settings (1080p, 60 fps, 20000 kbps, codec 1, decoder 0), so
// each row's outcome rests on Changes, Reasons and Important rather than on a difference between
// the two.
const MLSettings kCur{true, 1920, 1080, 60, 20000, 1, 0};
const MLSettings kRec{true, 1920, 1080, 60, 20000, 1, 0};

// Rows expect no finding for no advice, or for an uninstalled client whose settings were not
// found. Listed changes give "warn" when Important, else "info", with fix "ml_settings". No
// changes give "ok" summarising Current even when reasons exist, e.g. 15550 kbps as 15.6 and
// unknown codec 9 as automatic. An installed client that was never configured gets "info"
// describing Recommended, followed by its program path and the other installation's path.
TEST(AdviceFinding, Table) {
  struct Row {
    const char* name;
    std::optional<MLAdvice> a;
    PCInfo pc;
    std::optional<Finding> want;
  };
  std::vector<Row> rows = {
      {"no advice", std::nullopt, client("Moonlight"), std::nullopt},
      {"two changes, no reasons",
       advice(kCur, kRec, {"Кадров в секунду: 60 (сейчас 120)", "Кодек: H.264 (сейчас AV1)"}, {}, false),
       client(""),
       Finding{"client", "info", "Настройки «Moonlight» можно улучшить",
               "Рекомендуем изменить:\n• Кадров в секунду: 60 (сейчас 120)\n• Кодек: H.264 (сейчас AV1)\n" + kClosing,
               "ml_settings"}},
      {"important, with reasons and the program line",
       advice(kCur, kRec, {"Битрейт: 8.0 Мбит/с (сейчас 20.0 Мбит/с)"}, {"первая", "вторая"}, true),
       client("Клиент ZAVRO с микрофоном", "C:\\ZAVRO\\Moonlight.exe"),
       Finding{"client", "warn", "Настройки «Клиент ZAVRO с микрофоном» можно улучшить",
               "Рекомендуем изменить:\n• Битрейт: 8.0 Мбит/с (сейчас 20.0 Мбит/с)\n\nПочему:\n• первая\n• вторая\n" +
                   kClosing + "\n\nПрограмма: C:\\ZAVRO\\Moonlight.exe",
               "ml_settings"}},
      {"settings fit: no fix",
       advice(kCur, kRec, {}, {}, false),
       client("Moonlight"),
       Finding{"client", "ok", "Настройки «Moonlight» подходят", "1080p, 60 кадров/с, 20.0 Мбит/с, кодек H.264.", ""}},
      {"settings fit although reasons were given; odd numbers",
       advice(MLSettings{true, 1600, 900, 75, 15550, 9, 0}, kRec, {}, {"r"}, true),
       client("Moonlight"),
       Finding{"client", "ok", "Настройки «Moonlight» подходят",
               "1600×900, 75 кадров/с, 15.6 Мбит/с, кодек автоматически.", ""}},
      {"client installed, never configured",
       advice(MLSettings{}, MLSettings{true, 1280, 720, 60, 10000, 1, 2}, {}, {"r"}, false),
       client("", "C:\\ML\\Moonlight.exe", "D:\\Other\\Moonlight.exe"),
       Finding{"client", "info", "Настройки «Moonlight»",
               "Клиент ещё не настраивался на этом ПК. Для него подойдут: 720p, 60 кадров/с, 10 Мбит/с, кодек H.264, "
               "декодирование программное (процессор).\n\nПрограмма: C:\\ML\\Moonlight.exe\nЕщё установлен обычный "
               "Moonlight (его настройки не меняются): D:\\Other\\Moonlight.exe",
               "ml_settings"}},
      {"other installation without a known path: neither line",
       advice(kCur, kRec, {}, {}, false),
       client("Moonlight", "", "D:\\Other\\Moonlight.exe"),
       Finding{"client", "ok", "Настройки «Moonlight» подходят", "1080p, 60 кадров/с, 20.0 Мбит/с, кодек H.264.", ""}},
      {"no client and no settings", advice(MLSettings{}, kRec, {}, {}, true), PCInfo{}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<Finding> got = adviceFinding(r.a, r.pc);
    // Presence is asserted first so that the field checks below run only when both findings exist.
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Area, r.want->Area);
    EXPECT_EQ(got->Level, r.want->Level);
    EXPECT_EQ(got->Title, r.want->Title);
    EXPECT_EQ(got->Text, r.want->Text);
    EXPECT_EQ(got->Fix, r.want->Fix);
  }
}

// The text-only variant is expected to leave Area empty and to drop the program line, although the
// client path is known.
TEST(AdviceFindingText, NoSectionNoProgramLines) {
  auto f = adviceFindingText(advice(kCur, kRec, {}, {}, false), client("Moonlight", "C:\\ML\\Moonlight.exe"));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->Area, "");
  EXPECT_EQ(f->Text, "1080p, 60 кадров/с, 20.0 Мбит/с, кодек H.264.");
}

}  // namespace
}  // namespace zv
