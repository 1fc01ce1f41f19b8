#pragma once

namespace zel_launcher::ui {

// Height in pixels of every product card, so the list can skip the ones out of view.
float card_height();

}  // namespace zel_launcher::ui
