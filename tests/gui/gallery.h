// Every own widget in every state on one screen, for screenshots.
#pragma once

#include "client/gui/ui_queue.h"
#include "client/gui/widgets.h"

namespace zv::gui::testing {

struct Gallery {
  ObjectPtr root;
  // The pieces the screenshot test looks at.
  std::shared_ptr<pillButton> primary, primaryHovered, primaryDisabled, primaryDisabledHovered;
  std::shared_ptr<pillButton> secondary, secondaryHovered, secondaryDisabled;
  std::shared_ptr<slimProgress> running;
};

Gallery buildGallery(UiQueue& queue);

}  // namespace zv::gui::testing
