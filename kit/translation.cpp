/*
 * Joins the ui layer to the tavrin text source in both directions. The hook lets ui ask for a
 * string, a dialog's texts or a menu text; the appliers let tavrin put texts into menus and
 * dialogs that already exist. The lambdas capture nothing, so they can outlive
 * install_translation.
 */
#include "kit/translation.h"

#include <QMenu>
#include <cstdint>
#include <optional>
#include <string>

#include "outside/tavrin/tavrin.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource.h"
#include "platform/ui/translation.h"
#include "platform/ui/window.h"

namespace kapp {

void install_translation() {
  ui::TranslationHook hook;
  hook.text = [](std::u16string_view key) { return std::u16string(tavrin_string(key)); };
  hook.dialog_texts = [](std::u16string_view name) -> std::optional<ui::DialogTexts> {
    const TavrinDialogTexts* t = tavrin_dialog_texts(name);
    // A missing entry becomes nullopt, which keeps it distinct from an entry whose texts are
    // empty.
    if (!t) return std::nullopt;
    return ui::DialogTexts{t->caption, t->controls};
  };
  hook.menu_text = [](std::uint32_t id, std::u16string_view english) {
    return std::u16string(tavrin_menu_text(id, english));
  };
  ui::set_translation_hook(std::move(hook));

  TavrinAppliers ap;
  // Menu handles are QMenu addresses, valid only during the synchronous call.
  ap.menu = [](TavrinMenu m) { ui::translate_menu(reinterpret_cast<QMenu*>(static_cast<std::uintptr_t>(m))); };
  ap.dialog = [](TavrinWindow w, std::u16string_view, const TavrinDialogTexts& texts) {
    // dynamic_cast gives null for a null pointer and for a window that isn't a Dialog, and both
    // are passed over silently.
    if (auto* d = dynamic_cast<ui::Dialog*>(ui::from_handle(static_cast<ui::Hwnd>(w))))
      d->apply_texts(ui::DialogTexts{texts.caption, texts.controls});
  };
  // The views are copied into std::u16string first because fromStdU16String takes no view.
  ap.dlgtext = [](TavrinWindow w, std::u16string_view text, std::u16string_view tr) {
    if (auto* d = dynamic_cast<ui::Dialog*>(ui::from_handle(static_cast<ui::Hwnd>(w))))
      d->replace_control_text(QString::fromStdU16String(std::u16string(text)),
                              QString::fromStdU16String(std::u16string(tr)));
  };
  tavrin_set_appliers(std::move(ap));
}

}  // namespace kapp
