#include "platform/qt/qt_form_runtime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cctype>
#include <ostream>
#include <utility>

#include "platform/qt/application_setup.h"
#include "platform/qt/form_fonts.h"
#include "platform/qt/form_widgets.h"
#include "platform/qt/key_codes.h"
#include "platform/qt/message_boxes.h"
#include "platform/text/cp1252.h"

namespace vantrexo::qt {
namespace {

// How often a refresh lets the window answer paint and expose requests.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);

QString to_qt(std::string_view cp1252) { return QString::fromStdString(cp1252_to_utf8(cp1252)); }

bool is_input(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> no_modules(std::string_view, std::string_view module_file, QWidget*) {
  std::string file(module_file);
  // The system's module files are DLLs; ours are shared objects.
  if (file.size() > 4) {
    std::string ext = file.substr(file.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".dll") file = file.substr(0, file.size() - 4) + ".so";
  }
  return "module " + file + " not found";
}

// The top-level window: the operator's close goes through the runtime.
class QtFormRuntime::FormWindow final : public QWidget {
 public:
  explicit FormWindow(QtFormRuntime& runtime) : runtime_(runtime) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (runtime_.close_by_operator()) {
      event->accept();
    } else {
      event->ignore();
    }
  }
  bool event(QEvent* event) override {
    // Once the desktop has framed and activated the window, its frame is
    // known: the window is fitted on the screen once more, frame included.
    if (event->type() == QEvent::WindowActivate && !framed_) {
      framed_ = true;
      runtime_.fit_on_screen();
    }
    return QWidget::event(event);
  }

 private:
  QtFormRuntime& runtime_;
  bool framed_ = false;
};

// Sees every event of the application before its receiver: keys pressed in
// the form's controls and clicks on its controls go to the session, and
// while it takes no input (a routing call runs, the form is ending), input
// aimed at the form is dropped.
class QtFormRuntime::InputGuard final : public QObject {
 public:
  explicit InputGuard(QtFormRuntime& runtime) : runtime_(runtime) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~InputGuard() override { QCoreApplication::instance()->removeEventFilter(this); }
  InputGuard(const InputGuard&) = delete;
  InputGuard& operator=(const InputGuard&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!is_input(event->type()) || !aimed_at_form(watched)) return false;
    if (!runtime_.accepting_input()) return true;
    const auto control = runtime_.find_widget(watched);
    if (!control) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        // A key the focused control leaves goes on to its containers: it is
        // the form's key once, when the control gets it.
        if (watched != QApplication::focusWidget()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        return event->type() == QEvent::KeyPress
                   ? runtime_.key_pressed(key->key(), key->modifiers().toInt())
                   : runtime_.key_released(key->key(), key->modifiers().toInt(),
                                           key->isAutoRepeat());
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        return runtime_.mouse_on(*control, event->type() != QEvent::MouseButtonRelease);
      default:
        return false;
    }
  }

 private:
  bool aimed_at_form(QObject* watched) const {
    QWidget* form = runtime_.window_.get();
    if (form == nullptr) return false;
    if (watched == form->windowHandle()) return true;
    const auto* w = qobject_cast<QWidget*>(watched);
    return w != nullptr && w->window() == form;
  }

  QtFormRuntime& runtime_;
};

QtFormRuntime::QtFormRuntime(const ModuleDescription& module, std::ostream& diagnostics)
    : FormSession(module, *this, diagnostics) {
  // The form's fonts, whatever program runs it; without a file, a substitute.
  load_form_fonts();
  build();
  guard_ = std::make_unique<InputGuard>(*this);
  QObject::connect(qApp, &QApplication::focusChanged, guard_.get(),
                   [this](QWidget*, QWidget* now) { focus_arrived(now); });
}

QtFormRuntime::~QtFormRuntime() { show_busy(false); }

void QtFormRuntime::set_call_form_handler(CallFormHandler handler) {
  call_form_handler_ = std::move(handler);
}

// --- Building the form -----------------------------------------------------

void QtFormRuntime::build() {
  const QPalette palette = form_palette();
  const ControlDescription& f = module().form;
  window_ = std::make_unique<FormWindow>(*this);
  window_->setObjectName(QString::fromLatin1(f.name.data(), static_cast<int>(f.name.size())));
  window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
  window_->setWindowTitle(form_title());
  window_->setFixedSize(f.width, f.height);
  window_->setFont(font_of(f.font));
  QPalette own = palette;
  own.setColor(QPalette::Window, colour_of(f.background, palette));
  own.setColor(QPalette::WindowText, colour_of(f.foreground, palette));
  window_->setPalette(own);
  window_->setAutoFillBackground(true);
  window_->setEnabled(f.enabled);
  widgets_.assign(size(), nullptr);
  widgets_[0] = window_.get();

  // Containers first: a control is built once its container is.
  std::vector<std::size_t> left;
  for (std::size_t i = 1; i < size(); ++i) left.push_back(i);
  while (!left.empty()) {
    const std::size_t before = left.size();
    for (auto it = left.begin(); it != left.end();) {
      QWidget* parent = container_of(description(*it));
      if (parent == nullptr) {
        ++it;
        continue;
      }
      widgets_[*it] = build_control(description(*it), parent);
      it = left.erase(it);
    }
    if (left.size() == before) {
      // A container that does not exist: such a control sits on the form.
      widgets_[left.front()] = build_control(description(left.front()), window_.get());
      left.erase(left.begin());
    }
  }
  for (std::size_t k = 1; k < tab_order().size(); ++k) {
    QWidget::setTabOrder(widgets_[tab_order()[k - 1]], widgets_[tab_order()[k]]);
  }
  // Its own style, as its palette and fonts: the form looks the same in a
  // program that set up nothing.
  give_form_style(window_.get());
}

QWidget* QtFormRuntime::container_of(const ControlDescription& d) const {
  if (d.container == 0 || d.container == module().form.object_id) return window_.get();
  const auto i = find(static_cast<ObjectRef>(d.container));
  return i ? widgets_[*i].data() : nullptr;
}

QWidget* QtFormRuntime::build_control(const ControlDescription& d, QWidget* parent) {
  const QPalette palette = form_palette();
  const QColor foreground = colour_of(d.foreground, palette);
  const QColor background = colour_of(d.background, palette);
  const QString text = to_qt(d.text);
  const QString picture = picture_resource(d.picture);
  // A picture is named in any letter case; the module lists it in capitals.
  QSize picture_size(d.width, d.height);
  for (const PictureResource& p : module().pictures) {
    if (QString::fromLatin1(p.name.data(), static_cast<int>(p.name.size()))
            .compare(QString::fromLatin1(d.picture.data(), static_cast<int>(d.picture.size())),
                     Qt::CaseInsensitive) == 0) {
      picture_size = QSize(p.width, p.height);
    }
  }
  const Qt::FocusPolicy focus = d.tab_stop ? Qt::StrongFocus : Qt::ClickFocus;
  QFont font = d.font.family.empty() ? font_of(module().form.font) : font_of(d.font);
  // A text box and a display field set one line, in the same way.
  const bool one_line_box =
      d.kind == ControlKind::text_box || (d.kind == ControlKind::static_text && d.max_length > 0);
  OneLine line{font, 0};
  if (one_line_box) {
    line = one_line(font, d.height - (d.border ? 2 * kBoxBorder : 0), qGuiApp->devicePixelRatio());
    font = line.font;
  }

  QWidget* w = nullptr;
  switch (d.kind) {
    case ControlKind::command_button: {
      auto* button = new QPushButton(text, parent);
      button->setAutoDefault(false);
      button->setFocusPolicy(focus);
      if (!picture.isEmpty()) {
        const Colour& key = module().picture_transparent_colour;
        button->setIcon(picture_icon(picture, picture_size, colour_of(key, palette)));
        button->setIconSize(picture_size);
      }
      QPalette own = palette;
      own.setColor(QPalette::Button, background);
      own.setColor(QPalette::ButtonText, foreground);
      button->setPalette(own);
      QObject::connect(button, &QAbstractButton::clicked, button, [this, button] {
        if (const auto i = find_widget(button)) click(*i);
      });
      w = button;
      break;
    }
    case ControlKind::text_box: {
      auto* edit = new QLineEdit(parent);
      if (d.max_length > 0) edit->setMaxLength(static_cast<int>(d.max_length));
      edit->setValidator(new Cp1252Validator(edit));
      edit->setFrame(d.border);
      edit->setFocusPolicy(focus);
      edit->setText(text);
      // Qt puts a top-aligned line one pixel below the inside of the border;
      // the top margin moves its baseline onto the one-line box's.
      edit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      edit->setTextMargins(0, line.baseline - 1 - QFontMetrics(font, edit).ascent(), 0, 0);
      QPalette own = palette;
      own.setColor(QPalette::Base, background);
      own.setColor(QPalette::Text, foreground);
      edit->setPalette(own);
      QObject::connect(edit, &QLineEdit::textEdited, edit, [this, edit](const QString& edited) {
        const auto i = find_widget(edit);
        const std::optional<std::string> cp1252 = utf8_to_cp1252(edited.toStdString());
        if (i && cp1252) typed(*i, *cp1252);
      });
      w = edit;
      break;
    }
    case ControlKind::static_text: {
      auto* label = new StaticText(parent, foreground,
                                   d.transparent ? std::nullopt : std::optional<QColor>(background),
                                   d.border);
      label->set_text(text);
      if (one_line_box) label->set_one_line(line.baseline);
      w = label;
      break;
    }
    case ControlKind::frame: {
      auto* frame = new FrameBox(parent, foreground, background, d.caption_alignment);
      frame->set_caption(text);
      w = frame;
      break;
    }
    case ControlKind::image:
    case ControlKind::form:
      w = new PictureBox(parent, picture);
      break;
  }
  const int inset = parent == window_.get() ? 0 : kFrameBorder;
  w->setObjectName(QString::fromLatin1(d.name.data(), static_cast<int>(d.name.size())));
  w->setGeometry(d.x + inset, d.y + inset, d.width, d.height);
  if (one_line_box || !d.font.family.empty()) w->setFont(font);
  w->setEnabled(d.enabled);
  w->show();
  return w;
}

// --- Running ---------------------------------------------------------------

int QtFormRuntime::run(const RoutingEntry& entry) {
  open(entry);
  wait_until_closed();
  return 0;
}

void QtFormRuntime::wait_until_closed() {
  if (closed()) return;
  QEventLoop loop;
  loops_.push_back(&loop);
  loop.exec();
  loops_.pop_back();
}

void QtFormRuntime::on_closed(std::function<void()> handler) { on_closed_ = std::move(handler); }

QWidget* QtFormRuntime::window() const { return window_.get(); }

QWidget* QtFormRuntime::widget(std::string_view control_name) const {
  const auto i = find(control_name);
  return i ? widgets_[*i].data() : nullptr;
}

void QtFormRuntime::fit_on_screen() {
  // The stored position is in pixels of the screen as the form sees it, so
  // on a scaled (high-DPI) screen the window would reach past its edge.
  const QPoint stored(module().form.x, module().form.y);
  QScreen* screen = QGuiApplication::screenAt(stored);
  if (screen == nullptr) screen = window_->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize frame = window_->frameGeometry().size();  // the window's own until it is framed
  const auto fitted = [](int at, int size, int first, int last) {
    return std::max(first, std::min(at, last + 1 - size));
  };
  window_->move(fitted(stored.x(), frame.width(), area.left(), area.right()),
                fitted(stored.y(), frame.height(), area.top(), area.bottom()));
}

// --- The operator ----------------------------------------------------------

bool QtFormRuntime::key_pressed(int key, int modifiers) {
  const WindowsKey k = windows_key(key, Qt::KeyboardModifiers::fromInt(modifiers));
  const bool taken = key_down(k.code, k.shift);
  // A Space held on a button shows it pushed until it is released.
  if (const auto button = pressed()) {
    if (auto* b = qobject_cast<QAbstractButton*>(widgets_[*button].data())) b->setDown(true);
  }
  return taken;
}

bool QtFormRuntime::key_released(int key, int modifiers, bool auto_repeat) {
  const WindowsKey k = windows_key(key, Qt::KeyboardModifiers::fromInt(modifiers));
  const auto button = pressed();
  if (!button || k.code != vantrexo::key::space) return false;
  if (auto_repeat) return true;  // a key held down repeats its presses, not its release
  if (auto* b = qobject_cast<QAbstractButton*>(widgets_[*button].data())) b->setDown(false);
  return key_up(k.code);
}

bool QtFormRuntime::mouse_on(std::size_t control, bool press) {
  // Buttons click themselves (clicked); a text box keeps its own mouse
  // handling and clicks on release as the rest do.
  const ControlKind kind = description(control).kind;
  if (kind == ControlKind::command_button) return false;
  if (press) {
    mouse_pressed_ = control;
  } else if (std::exchange(mouse_pressed_, std::nullopt) == control) {
    click(control);
  }
  // What has no mouse handling of its own does not pass the press on to
  // its container, which would take it for its own.
  return kind != ControlKind::text_box;
}

void QtFormRuntime::focus_arrived(QWidget* now) {
  if (now == nullptr || now->window() != window_.get()) return;
  // Back from a box or another window the focus is where it was: nothing.
  if (const auto to = find_widget(now)) focus_moved(*to);
}

// --- The surface -------------------------------------------------------------

void QtFormRuntime::show_form() {
  fit_on_screen();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void QtFormRuntime::show(std::size_t control, Shown, std::string_view cp1252) {
  QWidget* w = widgets_[control];
  const QString shown = to_qt(cp1252);
  if (control == 0) {
    w->setWindowTitle(shown);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(shown);
  } else if (auto* button = qobject_cast<QPushButton*>(w)) {
    button->setText(shown);
  } else if (auto* label = dynamic_cast<StaticText*>(w)) {
    label->set_text(shown);
  } else if (auto* frame = dynamic_cast<FrameBox*>(w)) {
    frame->set_caption(shown);
  }
}

void QtFormRuntime::show_focus(std::size_t control, FocusMove how) {
  const Qt::FocusReason reason = how == FocusMove::tab        ? Qt::TabFocusReason
                                 : how == FocusMove::back_tab ? Qt::BacktabFocusReason
                                                              : Qt::OtherFocusReason;
  widgets_[control]->setFocus(reason);
}

std::optional<std::int32_t> QtFormRuntime::ask(const BoxQuestion& question) {
  show_busy(false);  // the box waits for the operator
  const std::optional<std::int32_t> answer =
      MessageBoxes::ask(window_.get(), {form_title(), to_qt(question.text), question.style});
  take_back_activation();
  return answer;
}

std::optional<std::string> QtFormRuntime::call_form(std::string_view form_name,
                                                    std::string_view module_file) {
  show_busy(false);  // the other form waits for the operator
  const std::optional<std::string> error =
      call_form_handler_ ? call_form_handler_(form_name, module_file, window_.get())
                         : no_modules(form_name, module_file, window_.get());
  take_back_activation();
  return error;
}

void QtFormRuntime::repaint(std::size_t control) {
  // Qt turns a repaint that follows the last one within a frame into a
  // posted update; delivering that at once keeps the control current even
  // when the run then works a long time without another refresh.
  widgets_[control]->repaint();
  QCoreApplication::sendPostedEvents(window_.get(), QEvent::UpdateRequest);
  // Let the window answer paint and expose requests (and the desktop's
  // "are you alive" pings) during a long run; the input guard drops every
  // input event that comes with them.
  const auto now = std::chrono::steady_clock::now();
  if (now - last_pump_ < kPumpInterval) return;
  last_pump_ = now;
  // The busy cursor says why a click or a close is dropped now.
  show_busy(running());
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtFormRuntime::run_ended() {
  window_->hide();
  for (QEventLoop* loop : loops_) loop->quit();
  if (on_closed_) std::exchange(on_closed_, nullptr)();
}

void QtFormRuntime::events_done() {
  show_busy(false);
  last_pump_ = {};  // the next run's first refresh lets the window paint
}

void QtFormRuntime::take_back_activation() {
  // When a modal window closes, the desktop's window manager activates the
  // window under it; without a window manager (a kiosk, a thin client) no
  // one does, and the keyboard would reach nothing until the operator
  // clicked the form.
  if (closing() || closed() || !window_->isVisible()) return;
  window_->activateWindow();
  if (const auto f = focus()) widgets_[*f]->setFocus(Qt::ActiveWindowFocusReason);
}

void QtFormRuntime::show_busy(bool busy) {
  if (busy == busy_cursor_) return;
  busy_cursor_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

// --- Helpers ---------------------------------------------------------------

std::optional<std::size_t> QtFormRuntime::find_widget(const QObject* widget) const {
  for (std::size_t i = 0; i < widgets_.size(); ++i) {
    if (widgets_[i] == widget) return i;
  }
  return std::nullopt;
}

QString QtFormRuntime::form_title() const { return to_qt(module().form.text); }

}  // namespace vantrexo::qt
