/*
 * Builds one scrollable screen that shows pill buttons in each mix of primary or secondary,
 * hovered and disabled, progress bars at fixed positions next to a running one, themed icons, text
 * sizes, status chips and a card with a row that opens and closes. The anonymous-namespace helpers
 * build each widget with its state already applied, and buildGallery stacks them into a padded
 * vbox. That vbox is capped at 860 units wide and wrapped in a VScroll. The returned Gallery holds
 * the root plus pointers to the same button and bar objects placed in the tree, so a caller can
 * look at them after layout.
 */
#include "tests/gui/gallery.h"

namespace zv::gui::testing {
namespace {

// The arguments to pad are left, right, top and bottom, so this puts 6 units of space above each
// section title and none around the sides.
ObjectPtr heading(const char* s) { return pad(text(s, colAccent, 16, true), 0, 0, 6, 0); }

// Every gallery button gets a no-op action; it exists only to show a look, and the flags are
// applied after construction.
std::shared_ptr<pillButton> pill(const char* s, std::optional<IconName> ic, bool primary, bool small, bool hovered,
                                 bool disabled) {
  auto b = newPill(s, ic, primary, [] {});
  b->Small = small;
  // MouseIn sets the hover look directly, so a screenshot shows it without a real pointer.
  if (hovered) b->MouseIn();
  // Disable is applied after MouseIn; the disabled look then shows whether or not the button is
  // hovered.
  if (disabled) b->Disable();
  return b;
}

// The bar is never started, so it stays at the position given.
std::shared_ptr<slimProgress> barAt(float pos) {
  auto p = newSlimProgress();
  // Positions outside 0 to 1 are allowed: at -0.3 the segment has zero width at the left edge, and
  // at 1.0 it has zero width at the right edge.
  p->setPos(pos);
  return p;
}

// A box gives a bar only its minimum width; a cell gives it room to move.
ObjectPtr cell(ObjectPtr o) { return std::make_shared<FixedCell>(Vec2{196, 12}, std::vector<ObjectPtr>{std::move(o)}); }

}  // namespace

Gallery buildGallery(UiQueue& queue) {
  Gallery g;
  // These fields point at the same objects that are placed in the content tree below, so the
  // screenshot test sees them in their laid-out places.
  g.primary = pill("Начать проверку", IconName::Play, true, false, false, false);
  g.primaryHovered = pill("Наведено", IconName::Play, true, false, true, false);
  g.primaryDisabled = pill("Выключена", IconName::Play, true, false, false, true);
  g.primaryDisabledHovered = pill("Выкл. + наведено", std::nullopt, true, false, true, true);
  g.secondary = pill("Войти", IconName::Account, false, true, false, false);
  g.secondaryHovered = pill("О программе", IconName::Info, false, true, true, false);
  g.secondaryDisabled = pill("Скопировать отчёт", IconName::Copy, false, true, false, true);
  // This state has no Gallery field, so it stays local and appears only in the picture.
  auto secondaryDisabledHovered = pill("Вернуть прежние", IconName::History, false, true, true, true);
  auto plainSecondary = pill("Без значка", std::nullopt, false, false, false, false);

  // Start makes the position advance over time, so this bar differs from frame to frame, unlike
  // the fixed ones.
  g.running = newSlimProgress();
  g.running->Start();

  std::vector<ObjectPtr> icons;
  // Each icon in kAllIcons is drawn at 24 in the accent colour, followed by the status icons again
  // in their own colours.
  for (IconName n : kAllIcons) icons.push_back(themedIcon(n, colAccent, 24));
  icons.push_back(themedIcon(IconName::Warning, colWarn, 24));
  icons.push_back(themedIcon(IconName::Error, colError, 24));
  icons.push_back(themedIcon(IconName::Confirm, colBright, 24));
  // This call uses the overload without a colour argument.
  icons.push_back(themedIcon(IconName::DropDownArrow, 24));

  std::vector<ObjectPtr> sizes;
  for (float s : {12.f, 16.f, 20.f, 32.f})
    sizes.push_back(text("Проверка «ZAVRO» — • × ≈ … ©", colText, s, s >= 20));

  // The action below swaps this label's text between the two states.
  auto toggled = text("подробнее", colMuted, 12, false);
  auto detail = wrapLabel("Скрытое пояснение, которое открывается по нажатию.", Align::Leading);
  // The detail starts hidden, so the first tap shows it.
  detail->Hide();
  // The lambda captures both shared pointers by value, so it can reach the label and the detail
  // whenever the row is tapped, long after this function has returned.
  auto row = newTapBox(hbox({themedIcon(IconName::Info, colAccent, 16), text("Строка с пояснением", colText, 14, false),
                             toggled}),
                       [toggled, detail] {
                         if (detail->Visible()) {
                           detail->Hide();
                           toggled->SetText("подробнее");
                         } else {
                           detail->Show();
                           toggled->SetText("скрыть");
                         }
                       });

  // The detail is padded 26 units from the left so that it lines up under the row's text rather
  // than under its icon.
  auto card = panel(colCard, colLine, 1, 14,
                    pad(vbox({row, pad(detail, 26, 0, 0, 4),
                              wrapLabel("Проверим интернет, UDP-порты, брандмауэр, VPN и антивирус и подскажем, почему "
                                        "не подключается Moonlight. Это займёт около минуты.",
                                        Align::Center),
                              wrapLabel("Левое выравнивание: длинная строка переносится по словам, а не посреди слова, "
                                        "и остаётся внутри карточки.",
                                        Align::Leading),
                              wrapLabel("mono: UDP 47998-48010  loss 0.0 %  rtt 12.3 ms  джиттер 1.1 ms", Align::Leading,
                                        true)}),
                        12, 12, 8, 8));

  // The logo keeps its aspect inside the fixed 92 × 42 cell: width decides its size, and the spare
  // height is split above and below.
  auto logo = std::make_shared<FixedCell>(Vec2{92, 42}, std::vector<ObjectPtr>{logoImage()});
  auto content = vbox({
      hbox({logo, text("Галерея виджетов", colAccent, 22, true)}),
      pad(gradientLine(120), 0, 0, 4, 4),
      heading("Кнопки: основная, наведена, выключена, выключена и наведена"),
      hbox({g.primary, g.primaryHovered, g.primaryDisabled, g.primaryDisabledHovered}),
      heading("Малые второстепенные: обычная, наведена, выключена, выключена и наведена; без значка"),
      hbox({g.secondary, g.secondaryHovered, g.secondaryDisabled, secondaryDisabledHovered, plainSecondary}),
      heading("Полоса хода: -0.3, 0.2, 0.5, 1.0 и бегущая"),
      hbox({cell(barAt(-0.3f)), cell(barAt(0.2f)), cell(barAt(0.5f)), cell(barAt(1.0f))}),
      g.running,
      heading("Метки и значки"),
      hbox({chip("Проблемы: 2", colError), chip("Замечания: 1", colWarn), chip("В порядке: 7", colAccent)}),
      hbox(icons),
      heading("Шрифты"),
      vbox(sizes),
      card,
  });
  (void)queue;
  // On a window wider than 860 the content is centred. VScroll lets the column scroll when it is
  // taller than the window.
  g.root = std::make_shared<VScroll>(std::make_shared<maxWidth>(860, std::vector<ObjectPtr>{pad(content, 20, 20, 14, 14)}));
  return g;
}

}  // namespace zv::gui::testing
