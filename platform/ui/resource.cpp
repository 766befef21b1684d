/*
 * Turns constant menu and toolbar tables into Qt objects whose actions carry a command id as a
 * dynamic property. That id joins the parts: a triggered action passes it to
 * CommandRouter::execute, and a menu about to open asks CommandRouter::query for the state of its
 * items. Menus are built first, because build_toolbar reuses the actions that build_menu_bar
 * returns; the replace functions then swap single toolbar buttons for combo boxes or menu buttons.
 * The English source text is kept in another property, so translation can run again after the
 * visible text has changed. An application-wide event filter handles access keys in menus.
 */
#include "platform/ui/resource.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCoreApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/translation.h"

namespace ui {

namespace {

constexpr const char* kCommandProperty = "ui_command";
constexpr const char* kEnglishProperty = "ui_english";
constexpr const char* kKeyProperty = "ui_text_key";
constexpr const char* kTipProperty = "ui_state_tip";  // the tooltip came from an update handler

QString q(const char16_t* s) { return s ? QString::fromUtf16(s) : QString(); }

// Actions without a command id, such as separators and submenu titles, are left as they are.
void apply_state(QAction* a) {
  const std::uint32_t id = command_id(a);
  if (!id) return;
  const CommandState s = CommandRouter::instance().query(id);
  a->setEnabled(s.enabled);
  // An action once checkable stays so, which lets an item that was checked show as unchecked
  // later. This comes before setChecked, which has a visible effect only on a checkable action.
  a->setCheckable(s.checked || s.radio || a->isCheckable());
  a->setChecked(s.checked);
  if (s.text) a->setText(*s.text);
  if (s.tip) {
    a->setToolTip(*s.tip);
    a->setStatusTip(*s.tip);
    a->setProperty(kTipProperty, true);
    // A QMenu shows no tooltips of its items unless told to, so each menu holding this action is
    // switched over.
    for (QObject* o : a->associatedObjects())
      if (auto* m = qobject_cast<QMenu*>(o)) m->setToolTipsVisible(true);
  } else if (a->property(kTipProperty).toBool()) {
    // Only a tip that an update handler set is cleared; the mark keeps the tooltip from
    // build_toolbar from being wiped at each refresh. With an empty tooltip, QAction falls back to
    // its text.
    a->setToolTip({});
    a->setStatusTip({});
    a->setProperty(kTipProperty, false);
  }
}

// Fills menu with the entries after `pos` that are deeper than `level`; returns the position after.
std::size_t fill(QMenu* menu, std::span<const MenuEntry> t, std::size_t pos, int level,
                 std::map<std::uint32_t, QAction*>& out) {
  // A lower or equal level ends this menu. With levels 0, 1, 1, 2, 1, 0 and a pop-up at position
  // 2, the call for the title starts at 1 with level 0; the nested call starts at 3 with level 1,
  // takes that entry and returns 4; the outer call takes 4 and returns 5, the next title.
  while (pos < t.size() && t[pos].level > level) {
    const MenuEntry& e = t[pos];
    if (e.id == 0 && !e.text) {
      menu->addSeparator();
      ++pos;
    } else if (e.id == 0) {
      QMenu* sub = menu->addMenu(q(e.text));
      sub->menuAction()->setProperty(kEnglishProperty, q(e.text));
      if (e.key) sub->menuAction()->setProperty(kKeyProperty, q(e.key));
      QObject::connect(sub, &QMenu::aboutToShow, sub, [sub] { update_menu(sub); });
      pos = fill(sub, t, pos + 1, e.level, out);
    } else {
      // The shortcut after the tab is shown by Qt from the action's shortcut.
      QAction* a = make_command_action(e.id, q(e.text).section(QLatin1Char('\t'), 0, 0), menu);
      // The whole table text is kept, with the tab part that the visible text lacks, since the
      // translation lookup is given this string.
      a->setProperty(kEnglishProperty, q(e.text));
      if (e.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(e.shortcut)));
      menu->addAction(a);
      // emplace leaves an existing entry alone: a repeated id gets its own action in the menu, but
      // the map keeps the first.
      out.emplace(e.id, a);
      ++pos;
    }
  }
  return pos;
}

void apply_menu_translation(const QList<QAction*>& actions) {
  for (QAction* a : actions) {
    if (a->isSeparator()) continue;
    const QString english = a->property(kEnglishProperty).toString();
    const std::u16string en = english.toStdU16String();
    // The lookup starts from the stored English, not from the visible text, which may already be
    // translated. The key is tried only when this finds nothing; if both fail, the item keeps the
    // text it shows.
    std::u16string tr = translated_menu_text(command_id(a), en);
    if (tr.empty()) {
      const QString key = a->property(kKeyProperty).toString();
      if (!key.isEmpty()) tr = translated_text(key.toStdU16String()).toStdU16String();
    }
    if (!tr.empty()) a->setText(QString::fromStdU16String(tr));
    if (a->menu()) apply_menu_translation(a->menu()->actions());
  }
}

// Qt counts disabled items among those that share an access key, and a key that a disabled item
// shares then finds nothing. The class library's rule: only enabled items count; one is chosen (a
// pop-up opens with its first item), several take the selection in turn.
class MenuAccessKeys final : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Installed on the application, this sees the events of every object, so anything but a key
  // press in a QMenu is passed on at once. Returning true consumes the key before QMenu sees it.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* menu = qobject_cast<QMenu*>(o);
    return menu && press(menu, static_cast<QKeyEvent*>(e));
  }

 private:
  static QChar typed(const QKeyEvent* e) {
    // Keypad digits count as plain ones. Ctrl, Meta and combined modifiers give a null character,
    // which leaves the key to Qt.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier && mods != Qt::AltModifier && mods != Qt::ShiftModifier) return {};
    // The typed text comes first, as it follows the keyboard layout; the key code serves only when
    // there is no usable text.
    if (e->text().size() == 1 && e->text()[0].isPrint() && !e->text()[0].isSpace()) return e->text()[0].toUpper();
    if ((e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9) || (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z))
      return QChar(e->key());
    return {};
  }
  static bool carries(const QAction* a, QChar c) {
    if (a->isSeparator() || !a->isVisible() || qobject_cast<const QWidgetAction*>(a)) return false;
    const QKeySequence m = QKeySequence::mnemonic(a->text());
    // The mnemonic of "E&xit" is Alt+X, 0x08000058; the low 16 bits leave 0x58, the upper-case X
    // that typed() returns.
    return !m.isEmpty() && (m[0].toCombined() & 0xffff) == c.unicode();
  }
  static bool press(QMenu* menu, const QKeyEvent* e) {
    const QChar c = typed(e);
    if (c.isNull()) return false;
    const QList<QAction*> all = menu->actions();
    std::vector<qsizetype> enabled;
    bool any = false;
    for (qsizetype i = 0; i < all.size(); ++i) {
      if (!carries(all[i], c)) continue;
      any = true;
      if (all[i]->isEnabled()) enabled.push_back(i);
    }
    // No item with this key leaves the press to Qt, while a key found only on disabled items is
    // swallowed.
    if (!any) return false;
    if (enabled.empty()) return true;
    if (enabled.size() > 1) {
      // Without an active item indexOf gives -1, so the first match is taken. With matches at 1, 4
      // and 6, an active 4 moves to 6, and an active 6 finds nothing later and wraps to 1.
      const qsizetype current = all.indexOf(menu->activeAction());
      qsizetype next = enabled.front();
      for (qsizetype i : enabled)
        if (i > current) {
          next = i;
          break;
        }
      menu->setActiveAction(all[next]);
      return true;
    }
    QAction* a = all[enabled.front()];
    menu->setActiveAction(a);
    if (QMenu* sub = a->menu()) {
      for (QAction* s : sub->actions())
        if (!s->isSeparator() && s->isEnabled() && s->isVisible()) {
          sub->setActiveAction(s);
          break;
        }
      return true;
    }
    // Return on the selected item triggers it the way Qt closes the whole chain of menus.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // This event passes through the filter again; it has no text and Return is no letter or digit,
    // so typed() gives null and QMenu handles it.
    QCoreApplication::sendEvent(menu, &enter);
    return true;
  }
};

// Once for the whole program: menus made anywhere follow the same rule.
void install_menu_access_keys() {
  QCoreApplication* app = QCoreApplication::instance();
  static constexpr char kName[] = "ui_menu_access_keys";
  // The object name marks the filter as installed, so every builder may call this. Without an
  // application object nothing is installed, and a later call can still do it.
  if (!app || app->findChild<QObject*>(QLatin1String(kName), Qt::FindDirectChildrenOnly)) return;
  auto* filter = new MenuAccessKeys(app);
  filter->setObjectName(QLatin1String(kName));
  app->installEventFilter(filter);
}

}  // namespace

// The id is stored twice: the property is what state queries and searches read, the captured copy
// is what a click executes. Changing the property alone would not change the command that runs.
QAction* make_command_action(std::uint32_t id, const QString& text, QWidget* parent) {
  auto* a = new QAction(text, parent);
  a->setProperty(kCommandProperty, id);
  QObject::connect(a, &QAction::triggered, a, [id] { CommandRouter::instance().execute(id); });
  return a;
}

QAction* keep_first_menu_item(QMenu* menu, std::uint32_t first_id) {
  QList<QAction*> old = menu->actions();
  QAction* first = old.isEmpty() ? nullptr : old.takeFirst();
  for (QAction* a : old) {
    menu->removeAction(a);
    // The item leaves the menu at once but is destroyed only from the event loop, so an action
    // still emitting its signal is not deleted under it.
    a->deleteLater();
  }
  if (!first) {
    first = make_command_action(first_id, QString(), menu);
    menu->addAction(first);
  }
  return first;
}

std::uint32_t command_id(const QAction* action) { return action ? action->property(kCommandProperty).toUInt() : 0; }

std::map<std::uint32_t, QAction*> build_menu_bar(QMenuBar* bar, std::span<const MenuEntry> t) {
  install_menu_access_keys();
  std::map<std::uint32_t, QAction*> out;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const MenuEntry& e = t[pos];
    // fill consumes the deeper entries after a title, so one met here, as at the head of a table,
    // has no pop-up to go into and is skipped.
    if (e.level != 0) {
      ++pos;
      continue;
    }
    QMenu* m = bar->addMenu(q(e.text));
    m->menuAction()->setProperty(kEnglishProperty, q(e.text));
    if (e.key) m->menuAction()->setProperty(kKeyProperty, q(e.key));
    QObject::connect(m, &QMenu::aboutToShow, m, [m] { update_menu(m); });
    pos = fill(m, t, pos + 1, 0, out);
  }
  return out;
}

QMenu* build_popup(std::span<const MenuEntry> t, int index, QWidget* parent) {
  install_menu_access_keys();
  int seen = -1;
  for (std::size_t pos = 0; pos < t.size(); ++pos) {
    // Only level 0 entries advance the count, because the first test short-circuits. For levels 0,
    // 1, 1, 0, 1 and index 1, position 3 matches and filling starts at 4. A negative or too large
    // index ends in null.
    if (t[pos].level != 0 || ++seen != index) continue;
    auto* m = new QMenu(q(t[pos].text), parent);
    std::map<std::uint32_t, QAction*> ignored;
    fill(m, t, pos + 1, 0, ignored);
    QObject::connect(m, &QMenu::aboutToShow, m, [m] { update_menu(m); });
    return m;
  }
  return nullptr;
}

void update_menu(QMenu* menu) {
  // Submenus are not entered; each refreshes itself through its own aboutToShow connection.
  for (QAction* a : menu->actions()) apply_state(a);
}

QString menu_text(std::span<const MenuEntry> t, std::uint32_t id) {
  for (const MenuEntry& e : t)
    if (e.id == id && e.text) return q(e.text);
  return {};
}

QString tooltip_from_button_text(const QString& text) {
  // "&Open...\tCtrl+O" loses the ampersand, then the tab and what follows, then the dots, and
  // gives "Open".
  QString s = text;
  s.remove(QLatin1Char('&'));
  const qsizetype tab = s.indexOf(QLatin1Char('\t'));
  if (tab >= 0) s.truncate(tab);
  s.remove(QStringLiteral("..."));
  return s;
}

void build_toolbar(QToolBar* bar, std::span<const ToolbarEntry> buttons, std::span<const MenuEntry> table,
                   const std::map<std::uint32_t, QAction*>& menu_actions) {
  for (const ToolbarEntry& b : buttons) {
    if (b.id == 0) {
      bar->addSeparator();
      continue;
    }
    auto it = menu_actions.find(b.id);
    // An action shared with a menu brings its state, shortcut and later translations to the
    // button; one made here belongs to the toolbar.
    QAction* a = it != menu_actions.end() ? it->second : make_command_action(b.id, menu_text(table, b.id), bar);
    // A command without text shows its id, so neither the button nor the tooltip is blank.
    if (a->text().isEmpty()) a->setText(QString::number(b.id));
    a->setToolTip(tooltip_from_button_text(a->text()));
    bar->addAction(a);
  }
}

QAction* find_toolbar_action(QToolBar* bar, std::uint32_t id) {
  // Separators report id 0, so a search for 0 would return one of them.
  if (!bar || !id) return nullptr;
  for (QAction* a : bar->actions())
    if (command_id(a) == id) return a;
  return nullptr;
}

namespace {
// This id sits on the combo box, not on its toolbar action, so find_toolbar_action does not find a
// combo box.
constexpr const char* kComboProperty = "ui_combo_command";

// Enter in the edit field, which the field passes on to its combo box, is the command.
class ToolbarCombo final : public QComboBox {
 public:
  ToolbarCombo(std::uint32_t id, QWidget* parent) : QComboBox(parent), id_(id) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (isEditable() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
      // Accepting the key keeps it from travelling on to the parent widgets.
      e->accept();
      CommandRouter::instance().execute(id_, 0);
      return;
    }
    QComboBox::keyPressEvent(e);
  }
  // The box keeps the width the frame gave it; its list widens to show every item whole.
  void showPopup() override {
    QAbstractItemView* v = view();
    int widest = 0;
    for (int i = 0; i < count(); ++i)
      widest = std::max(widest, v->sizeHintForIndex(model()->index(i, modelColumn())).width());
    const int bar = v->verticalScrollBar() ? v->verticalScrollBar()->sizeHint().width() : 0;
    // Set before the base class lays the list out. With a box 80 wide, a widest item of 150, a
    // scroll bar of 14 and a frame of 1, the minimum is 150 + 14 + 2 + 8 = 174; a box 200 wide
    // gives 200.
    v->setMinimumWidth(std::max(width(), widest + bar + 2 * v->frameWidth() + 8));
    QComboBox::showPopup();
  }

 private:
  std::uint32_t id_;
};
}  // namespace

QComboBox* replace_with_combo(QToolBar* bar, std::uint32_t id, bool editable, int width, const QString& tooltip) {
  QAction* placeholder = find_toolbar_action(bar, id);
  if (!placeholder) return nullptr;
  auto* combo = new ToolbarCombo(id, bar);
  combo->setObjectName(QStringLiteral("combo%1").arg(id));
  combo->setProperty(kComboProperty, id);
  combo->setEditable(editable);
  combo->setFixedWidth(width);
  combo->setToolTip(tooltip);
  combo->setAccessibleName(tooltip);
  if (editable) {
    // Enter is the command alone: typed text neither becomes an item nor picks one.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The completer belongs to the line edit, which exists only after setEditable(true).
    combo->setCompleter(nullptr);
  }
  // activated comes from the user's choice only, so selecting an item in code does not run the
  // command.
  QObject::connect(combo, &QComboBox::activated, combo, [id] { CommandRouter::instance().execute(id, CBN_SELENDOK); });
  // The placeholder marks the position, so it is removed only after the insertion. Removal does
  // not delete it, as the menus may share the action.
  bar->insertWidget(placeholder, combo);
  bar->removeAction(placeholder);
  return combo;
}

QComboBox* find_toolbar_combo(QToolBar* bar, std::uint32_t id) {
  if (!bar) return nullptr;
  for (QComboBox* c : bar->findChildren<QComboBox*>())
    if (c->property(kComboProperty).toUInt() == id) return c;
  return nullptr;
}

namespace {
// The checked item of a tool group's menu, else its first enabled one, as the router sees them now
// (the menu's own actions are brought up to date only when it opens).
void run_menu_item(const QMenu* menu) {
  std::uint32_t first = 0;
  for (const QAction* item : menu->actions()) {
    const std::uint32_t id = command_id(item);
    if (!id || item->isSeparator() || item->menu()) continue;
    const CommandState s = CommandRouter::instance().query(id);
    if (!s.enabled) continue;
    // A checked item wins even after an enabled one: with A enabled, B disabled and C enabled and
    // checked, C runs; were C unchecked, A would.
    if (s.checked) {
      CommandRouter::instance().execute(id);
      return;
    }
    if (!first) first = id;
  }
  if (first) CommandRouter::instance().execute(first);
}
}  // namespace

QAction* replace_with_menu_button(QToolBar* bar, std::uint32_t id, QMenu* menu, const QString& label,
                                  MenuButtonClick click) {
  QAction* placeholder = find_toolbar_action(bar, id);
  if (!placeholder || !menu) return nullptr;
  QAction* a = nullptr;
  if (click == MenuButtonClick::runs_item) {
    // Not made by make_command_action, whose connection would also execute the button's own id on
    // each click. The property still lets searches and state updates find the button.
    a = new QAction(label, bar);
    a->setProperty(kCommandProperty, id);
    QObject::connect(a, &QAction::triggered, menu, [menu] { run_menu_item(menu); });
  } else {
    a = make_command_action(id, label, bar);
  }
  a->setToolTip(placeholder->toolTip());
  // The flags are passed along because setParent with a parent alone resets them, and the menu
  // would no longer be a pop-up window.
  menu->setParent(bar, menu->windowFlags());  // lives as long as the toolbar
  a->setMenu(menu);
  bar->insertAction(placeholder, a);
  bar->removeAction(placeholder);
  // The toolbar creates the button when the action is inserted, so the popup mode can be set only
  // now.
  if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a)))
    b->setPopupMode(click == MenuButtonClick::runs_item ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
  return a;
}

std::uint32_t toolbar_entry_id(QToolBar* bar, QAction* action) {
  // Buttons answer through their action; a combo box's action has no command id, so its widget is
  // asked next.
  if (const std::uint32_t id = command_id(action)) return id;
  QWidget* w = bar && action ? bar->widgetForAction(action) : nullptr;
  return w ? w->property(kComboProperty).toUInt() : 0;
}

bool open_menu_button_popup(QToolBar* bar, std::uint32_t id) {
  QAction* a = find_toolbar_action(bar, id);
  if (!a || !a->menu()) return false;
  auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a));
  if (!b) return false;
  // showMenu returns only once the menu has closed, so the caller gets its true after that.
  b->showMenu();
  return true;
}

void translate_menu(QMenu* menu) {
  if (menu) apply_menu_translation(menu->actions());
}

void translate_menu(QMenuBar* bar) {
  // The bar's actions are the titles of its pop-ups, and the recursion goes from each title into
  // its menu.
  if (bar) apply_menu_translation(bar->actions());
}

}  // namespace ui
