/*
 * Turns the settings advice into one report finding. adviceFindingText chooses the level, title,
 * text and apply fix from two facts: whether the current settings were found, and whether the
 * advice lists changes. adviceFinding then tags that finding with the client area and appends the
 * program paths. No finding comes out without advice, or when no settings were found and no client
 * is installed.
 */
#include "client/advice/advice_finding.h"

#include "client/advice/advise.h"
#include "client/report/format.h"

namespace zv {

std::optional<Finding> adviceFindingText(const std::optional<MLAdvice>& advice, const PCInfo& pc) {
  if (!advice) return std::nullopt;
  // An empty client name falls back to the generic label in every title.
  const std::string name = pc.Moonlight.Name.empty() ? "Moonlight" : pc.Moonlight.Name;
  const MLSettings& cur = advice->Current;
  Finding f;
  // Found settings with no changes fall through to the fitting case below, so an empty Changes
  // list alone decides that the settings fit.
  if (cur.Found && !advice->Changes.empty()) {
    std::string t = "Рекомендуем изменить:\n";
    for (const std::string& c : advice->Changes) t += "• " + c + "\n";
    if (!advice->Reasons.empty()) {
      t += "\nПочему:\n";
      for (const std::string& r : advice->Reasons) t += "• " + r + "\n";
    }
    t += "\nНажмите «Применить» (клиент должен быть закрыт). Прежние настройки сохранятся — их можно вернуть.";
    f.Level = advice->Important ? "warn" : "info";
    f.Title = "Настройки «" + name + "» можно улучшить";
    f.Text = std::move(t);
    f.Fix = "ml_settings";
    return f;
  }
  if (cur.Found) {
    f.Level = "ok";
    f.Title = "Настройки «" + name + "» подходят";
    // Bitrate is held in kbit/s, so dividing by 1000 prints Mbit/s with one decimal; for example,
    // 20000 shows as 20.0.
    f.Text = strf("%s, %lld кадров/с, %.1f Мбит/с, кодек %s.", resName(cur.Width, cur.Height).c_str(),
                  static_cast<long long>(cur.FPS), static_cast<double>(cur.Bitrate) / 1000, codecName(cur.Codec).c_str());
    return f;
  }
  if (pc.Moonlight.Installed) {
    const MLSettings& rec = advice->Recommended;
    f.Level = "info";
    f.Title = "Настройки «" + name + "»";
    // Unlike the fitting case, %.0f rounds the recommended bitrate to whole Mbit/s.
    f.Text = strf("Клиент ещё не настраивался на этом ПК. Для него подойдут: %s, %lld кадров/с, %.0f Мбит/с, кодек %s, "
                  "декодирование %s.",
                  resName(rec.Width, rec.Height).c_str(), static_cast<long long>(rec.FPS),
                  static_cast<double>(rec.Bitrate) / 1000, codecName(rec.Codec).c_str(), decoderName(rec.Decoder).c_str());
    f.Fix = "ml_settings";
    return f;
  }
  return std::nullopt;
}

std::optional<Finding> adviceFinding(const std::optional<MLAdvice>& advice, const PCInfo& pc) {
  std::optional<Finding> f = adviceFindingText(advice, pc);
  if (!f) return std::nullopt;
  f->Area = "client";
  // The second installation is mentioned only when the client's own path is known.
  if (!pc.Moonlight.Path.empty()) {
    f->Text += "\n\nПрограмма: " + pc.Moonlight.Path;
    if (!pc.Moonlight.OtherPath.empty())
      f->Text += "\nЕщё установлен обычный Moonlight (его настройки не меняются): " + pc.Moonlight.OtherPath;
  }
  return f;
}

}  // namespace zv
