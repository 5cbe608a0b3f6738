#include "platform/qt/message_boxes.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <utility>

#include "platform/qt/application_setup.h"
#include "platform/qt/form_fonts.h"

namespace vantrexo::qt {
namespace {

// The style's bits (a box is called `box` here).
namespace styles = vantrexo::box;

// A Yes/No box has no Cancel: Escape and closing the box's window do
// nothing, as on Windows, so that only Yes or No answers it.
class NoEscape final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    return event->type() == QEvent::KeyPress &&
           static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
  }
};

// Room for a title in the title bar the desktop draws: the text in a bold
// version of the desktop's font, and beside it the bar's icon and buttons.
constexpr int kTitleBarButtons = 100;

int title_room(const QString& title) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(title) + kTitleBarButtons;
}

// A box is not minimised: some window managers offer it whatever the box
// asks for, and hide the form with it, leaving nothing on the screen. The
// box comes back at once, and its form with it.
class NotMinimised final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::WindowStateChange || box == nullptr || !box->isMinimized()) {
      return false;
    }
    QTimer::singleShot(0, box, [box] {
      for (QWidget* w = box; w != nullptr;
           w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
      }
      box->activateWindow();
    });
    return false;
  }
};

struct TestAnswers {
  std::deque<std::int32_t> queued;
  std::function<void(const BoxRequest&)> observer;
  std::function<std::int32_t(const BoxRequest&)> answerer;
};

TestAnswers& test_answers() {
  static TestAnswers answers;
  return answers;
}

QMessageBox::Icon icon_of(std::int32_t style) {
  switch (style & styles::icon_mask) {
    case styles::icon_stop:
      return QMessageBox::Critical;
    case styles::icon_question:
      return QMessageBox::Question;
    case styles::icon_exclamation:
      return QMessageBox::Warning;
    case styles::icon_information:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

std::unique_ptr<QMessageBox> MessageBoxes::build(QWidget* parent, const BoxRequest& request) {
  const std::int32_t buttons = request.style & styles::buttons_mask;
  if (buttons != styles::buttons_ok && buttons != styles::buttons_yes_no) return nullptr;
  auto box = std::make_unique<QMessageBox>(parent);
  // The form's look, whatever program runs it: the style before the icon,
  // which the style draws.
  load_form_fonts();
  box->setStyle(form_style());
  box->setPalette(form_palette());
  box->setFont(dialog_font());
  box->setWindowTitle(request.title);
  box->setText(request.text);
  box->setTextFormat(Qt::PlainText);
  box->setIcon(icon_of(request.style));
  box->setWindowModality(Qt::ApplicationModal);
  // Never minimised (hidden with it, the form would leave nothing on the
  // screen); a close button only where closing answers, on an OK box. Qt
  // offers a window manager everything when a box asks for no function at
  // all, so the Yes/No box asks for the one its fixed size makes void.
  const Qt::WindowFlags frame =
      Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  box->setWindowFlags(buttons == styles::buttons_ok
                          ? frame | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          : frame | Qt::WindowMaximizeButtonHint);
  if (buttons == styles::buttons_ok) {
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  } else {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    const bool second = (request.style & styles::default_mask) == styles::default_second;
    box->setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
    box->installEventFilter(new NoEscape(box.get()));
    // In Portuguese whatever translation the program installed.
    box->button(QMessageBox::Yes)->setText(QStringLiteral("&Sim"));
    box->button(QMessageBox::No)->setText(QStringLiteral("&Não"));
  }
  // Qt sizes a box to its text and buttons; the buttons' row is made as
  // wide as the title needs, which the title bar would cut.
  if (auto* row = box->findChild<QDialogButtonBox*>())
    row->setMinimumWidth(title_room(request.title));
  box->installEventFilter(new NotMinimised(box.get()));
  give_form_style(box.get());
  return box;
}

std::optional<std::int32_t> MessageBoxes::ask(QWidget* parent, const BoxRequest& request) {
  TestAnswers& test = test_answers();
  if (test.answerer) {
    if (build(nullptr, request) == nullptr) return std::nullopt;
    return test.answerer(request);
  }
  if (!test.queued.empty()) {
    if (build(nullptr, request) == nullptr) return std::nullopt;
    const std::int32_t queued = test.queued.front();
    test.queued.pop_front();
    if (test.observer) test.observer(request);
    return queued;
  }
  const std::unique_ptr<QMessageBox> box = build(parent, request);
  if (box == nullptr) return std::nullopt;
  box->exec();
  QAbstractButton* clicked = box->clickedButton();
  if (clicked == nullptr)
    return (request.style & styles::buttons_mask) == styles::buttons_ok ? answer::ok : answer::no;
  switch (box->standardButton(clicked)) {
    case QMessageBox::Yes:
      return answer::yes;
    case QMessageBox::No:
      return answer::no;
    default:
      return answer::ok;
  }
}

void MessageBoxes::answer_next(std::int32_t button) { test_answers().queued.push_back(button); }

void MessageBoxes::observe(std::function<void(const BoxRequest&)> observer) {
  test_answers().observer = std::move(observer);
}

void MessageBoxes::answer_with(std::function<std::int32_t(const BoxRequest&)> answerer) {
  test_answers().answerer = std::move(answerer);
}

void MessageBoxes::reset() {
  test_answers().queued.clear();
  test_answers().observer = nullptr;
  test_answers().answerer = nullptr;
}

bool MessageBoxes::answers_pending() { return !test_answers().queued.empty(); }

}  // namespace vantrexo::qt
