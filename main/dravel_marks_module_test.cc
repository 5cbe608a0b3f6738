// DRAVEL_MARKS.so as another program of the system uses it: this test is
// that program. It runs its own Qt application (offscreen), puts the
// operator's name into L-LINK, loads the module by name through the module
// loader and works the form class DRAVEL_MARKS through the module interface
// only, driving the window as an operator would. Nothing of the form is
// linked in; the records it writes for the data files aside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/catalogue.h"
#include "main/test_records.h"
#include "platform/files/sqlite_store.h"
#include "platform/modules/module_interface.h"
#include "platform/modules/module_loader.h"
#include "platform/shared_areas.h"

namespace {

namespace fs = std::filesystem;
using dravel::FileId;
using dravel::testing::history;
using dravel::testing::product;
using dravel::testing::record_of;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::StrCaseEq;

constexpr const char* kModule = "DRAVEL_MARKS.DLL";
constexpr const char* kTitle = "Exclui Produtos por Marca";
// The name the caller puts into LK-USUARIO, and another one that the
// environment gives (what a registry of the module's own would start with).
constexpr const char* kOperator = "MARIA";
constexpr const char* kEnvironmentUser = "OUTRO";
constexpr std::size_t kLinkSize = 332, kUserAt = 312, kUserWidth = 20, kCodeAt = 22;

std::string text_of(std::span<const char> area, std::size_t at, std::size_t width) {
  return std::string(area.data() + at, width);
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  out.resize(width, ' ');
  return out;
}

// The form's window, while it is shown.
QWidget* form_window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == QString::fromLatin1(kTitle)) return w;
  }
  return nullptr;
}

QWidget* control(QWidget* window, const char* name) {
  return window == nullptr ? nullptr : window->findChild<QWidget*>(QString::fromLatin1(name));
}

// The descriptors this process holds on the data files the form keeps open
// from its opened event to its closed event.
int open_data_files(const fs::path& drive) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec || target.string().rfind(drive.string(), 0) != 0) continue;
    const std::string name = target.filename().string();
    for (const char* file : {"TABEMAR.VRX", "PRODUTO.VRX", "HISTMOV.VRX", "HISTVAL.VRX"}) {
      if (name.rfind(file, 0) == 0) ++count;
    }
  }
  return count;
}

// Runs `step` on the event loop once `ready` holds (polled every 20 ms),
// also from inside a modal wait. When it never does, the test fails and the
// form is closed, so that no wait blocks for good.
void once(std::function<bool()> ready, std::function<void()> step, const char* what) {
  auto* poll = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries, ready, step, what] {
    if (ready()) {
      step();
    } else if (++*tries < 500) {
      return;
    } else {
      ADD_FAILURE() << "never came: " << what;
      if (QWidget* box = QApplication::activeModalWidget();
          box != nullptr && box != form_window()) {
        box->close();
      }
      if (QWidget* w = form_window()) w->close();
    }
    poll->stop();
    poll->deleteLater();
  });
  poll->start(20);
}

struct Message {
  std::array<char, 512> text{};
  VantrexoMessage message{text.data(), text.size()};
  VantrexoMessage* get() { return &message; }
  std::string str() const { return text.data(); }
};

class DravelMarksModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dravel-marks-module-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    drive_ = pattern;
    setenv("VANTREXO_DRIVE", drive_.c_str(), 1);
    setenv("VANTREXO_USUARIO", kEnvironmentUser, 1);

    load(FileId::paramet, {record_of(FileId::paramet, "1")});
    load(FileId::usuario,
         {record_of(FileId::usuario, kOperator), record_of(FileId::usuario, kEnvironmentUser)});
    load(FileId::tabemar, {record_of(FileId::tabemar, "A01Marca Um")});
    load(FileId::produto, {product("000010", "A01", "000001", "Produto dez")});
    load(FileId::histval,
         {history(dravel::describe(FileId::histval).record_length, "000010", "201901010001001")});
    load(FileId::histmov,
         {history(dravel::describe(FileId::histmov).record_length, "000010", "201901010001001")});

    // The caller's context: the operator's name, no brand, no failed start.
    link_ = vantrexo::SharedAreaRegistry::process().attach("L-LINK", kLinkSize);
    link_emp_ = vantrexo::SharedAreaRegistry::process().attach("L-LINK-EMP", 99);
    ASSERT_EQ(link_.size(), kLinkSize);
    ASSERT_EQ(link_emp_.size(), 99u);
    std::fill(link_.begin(), link_.end(), ' ');
    std::fill(link_emp_.begin(), link_emp_.end(), ' ');
    const std::string user = padded(kOperator, kUserWidth);
    std::copy(user.begin(), user.end(), link_.begin() + kUserAt);

    const auto found = vantrexo::process_module_loader().form("DRAVEL_MARKS", kModule);
    ASSERT_NE(found.form, nullptr) << found.error;
    form_class_ = found.form;
    menu_.setWindowTitle("Menu");
    menu_.resize(200, 100);
    menu_.show();
  }
  void TearDown() override {
    if (form_ != nullptr) form_class_->destroy(form_);
    held_.reset();
    other_store_.reset();
    fs::remove_all(drive_);
  }

  fs::path path(FileId file) const { return dravel::testing::path_under(drive_, file); }
  void load(FileId file, const std::vector<std::string>& records) {
    const vrx::Status result = dravel::testing::load_under(drive_, file, records);
    ASSERT_TRUE(result.ok()) << result.message();
  }
  // Another program holds the user record of `user`.
  void hold_user(const char* user) {
    other_store_.emplace(drive_);
    held_ = other_store_->open(dravel::describe(FileId::usuario), vrx::OpenMode::input_output).file;
    ASSERT_NE(held_, nullptr);
    std::string area = record_of(FileId::usuario, user);
    ASSERT_TRUE(held_->read(std::span<char>(area.data(), area.size())).ok());
  }
  void create() {
    Message message;
    form_ = form_class_->create(&menu_, message.get());
    ASSERT_NE(form_, nullptr) << message.str();
  }
  // The form is up: shown, with the focus in the code.
  static bool up() {
    QWidget* w = form_window();
    return w != nullptr && QApplication::focusWidget() == control(w, "Ed_CODIMAR");
  }
  // Types a code and Enter, as the operator does.
  static void enter_code(const char* code) {
    QWidget* edit = control(form_window(), "Ed_CODIMAR");
    QTest::keyClicks(edit, QString::fromLatin1(code));
    QTest::keyClick(edit, Qt::Key_Return);
  }
  std::string lk_codigo() const { return text_of(link_, kCodeAt, 3); }

  fs::path drive_;
  std::span<char> link_;
  std::span<char> link_emp_;
  const VantrexoFormClass* form_class_ = nullptr;
  VantrexoForm* form_ = nullptr;
  QWidget menu_;
  std::optional<vrx::SqliteFileStore> other_store_;
  std::unique_ptr<vrx::IndexedFile> held_;
};

// DoModal: the form runs modally over the caller, works on the caller's
// L-LINK, and DoModal returns only once the operator has closed it and its
// closed event has closed the files.
TEST_F(DravelMarksModuleTest, DoModalReturnsOnceTheFormHasClosedAndItsClosedEventHasRun) {
  create();
  bool modal = false;
  int files_while_open = 0;
  bool closed_by_operator = false;
  std::string focus_after_enter;
  once(
      up,
      [&] {
        modal = QApplication::activeModalWidget() == form_window();
        files_while_open = open_data_files(drive_);
        enter_code("A01");
        if (QWidget* focus = QApplication::focusWidget()) {
          focus_after_enter = focus->objectName().toStdString();
        }
        closed_by_operator = true;
        form_window()->close();
      },
      "the form, up and modal");

  Message message;
  std::int32_t result = -1;
  ASSERT_EQ(form_class_->do_modal(form_, &result, message.get()), 0) << message.str();
  EXPECT_TRUE(closed_by_operator) << "DoModal returned while the form was open";
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(modal);
  EXPECT_GT(files_while_open, 0) << "the form had not opened its files";
  EXPECT_EQ(open_data_files(drive_), 0) << "the closed event had not run";
  EXPECT_EQ(form_window(), nullptr);
  // Enter in the code moved on and left the code in the caller's L-LINK.
  EXPECT_EQ(focus_after_enter, "Bt_EXC");
  EXPECT_EQ(lk_codigo(), "A01");
  EXPECT_EQ(text_of(link_, kUserAt, kUserWidth), padded(kOperator, kUserWidth));
  EXPECT_EQ(text_of(link_emp_, 0, 4), "    ");

  // An instance whose form has ended is not shown again.
  EXPECT_LT(form_class_->do_modal(form_, &result, message.get()), 0);
  EXPECT_THAT(message.str(), HasSubstr("closed"));
  EXPECT_LT(form_class_->activate(form_, message.get()), 0);
}

// The start-up check looks up the operator the caller put into LK-USUARIO,
// not a name of the module's own: held by another program, it stops the form
// (box, L-LINK-EMP marked, the form closes itself and DoModal returns).
TEST_F(DravelMarksModuleTest, TheStartUpCheckLooksUpTheOperatorTheCallerSet) {
  struct Case {
    const char* held;
    bool stops;
  };
  for (const Case& c : {Case{kOperator, true}, Case{kEnvironmentUser, false}}) {
    SCOPED_TRACE(c.held);
    std::fill(link_emp_.begin(), link_emp_.end(), ' ');
    hold_user(c.held);
    create();
    std::string box_text;
    bool closed_by_test = false;
    once(
        [] {
          return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr || up();
        },
        [&] {
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box_text = box->text().toStdString();
            QTest::keyClick(box, Qt::Key_Escape);
          } else {
            closed_by_test = true;
            form_window()->close();
          }
        },
        "a box or the form");
    Message message;
    ASSERT_EQ(form_class_->do_modal(form_, nullptr, message.get()), 0) << message.str();
    if (c.stops) {
      EXPECT_EQ(box_text, "Usuário sendo acessado !!!");
      EXPECT_FALSE(closed_by_test);
      EXPECT_EQ(text_of(link_emp_, 0, 4), "0000");
      EXPECT_EQ(text_of(link_emp_, 4, 95), std::string(95, ' '));
    } else {
      EXPECT_EQ(box_text, "");
      EXPECT_TRUE(closed_by_test);
      EXPECT_EQ(text_of(link_emp_, 0, 4), "    ");
    }
    EXPECT_EQ(open_data_files(drive_), 0);
    form_class_->destroy(form_);
    form_ = nullptr;
    held_.reset();
  }
}

// Activate shows the form and returns with it open; Deactivate hides it
// without ending it; Enabled takes the form as a whole; destroy closes it,
// closed event included.
TEST_F(DravelMarksModuleTest, ActivateDeactivateEnabledAndDestroyOnAnInstance) {
  create();
  Message message;
  EXPECT_EQ(form_class_->enabled(form_), 1);
  // An Activate that waited for the form would be ended here.
  bool returned = false;
  QTimer waited;
  waited.setSingleShot(true);
  QObject::connect(&waited, &QTimer::timeout, [&returned] {
    if (returned) return;
    ADD_FAILURE() << "Activate waited for the form";
    if (QWidget* w = form_window()) w->close();
  });
  waited.start(200);
  ASSERT_EQ(form_class_->activate(form_, message.get()), 0) << message.str();
  returned = true;
  QPointer<QWidget> window = form_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "Activate made the form modal";
  ASSERT_TRUE(QTest::qWaitFor(up));
  const int files_open = open_data_files(drive_);
  EXPECT_GT(files_open, 0);
  enter_code("A01");
  EXPECT_EQ(lk_codigo(), "A01");

  ASSERT_EQ(form_class_->set_enabled(form_, 0, message.get()), 0) << message.str();
  EXPECT_EQ(form_class_->enabled(form_), 0);
  EXPECT_FALSE(window->isEnabled());
  EXPECT_FALSE(control(window, "Ed_CODIMAR")->isEnabled());
  ASSERT_EQ(form_class_->set_enabled(form_, 1, message.get()), 0) << message.str();
  EXPECT_EQ(form_class_->enabled(form_), 1);
  EXPECT_TRUE(window->isEnabled());

  ASSERT_EQ(form_class_->deactivate(form_, message.get()), 0) << message.str();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(open_data_files(drive_), files_open) << "Deactivate ended the form";
  ASSERT_EQ(form_class_->activate(form_, message.get()), 0) << message.str();
  EXPECT_TRUE(window->isVisible());
  // The same form, not a new one: the code typed is still there.
  auto* edit = qobject_cast<QLineEdit*>(control(window, "Ed_CODIMAR"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text().toStdString(), "A01");

  form_class_->destroy(form_);
  form_ = nullptr;
  EXPECT_EQ(open_data_files(drive_), 0) << "destroy left the files open";
  EXPECT_TRUE(window.isNull());
}

// Destroyed while DoModal waits (from the caller's own timer): the form
// closes properly, DoModal returns, and the instance goes after it.
TEST_F(DravelMarksModuleTest, DestroyDuringDoModalClosesTheFormAndDoModalReturns) {
  create();
  std::string nested;
  once(
      up,
      [&] {
        Message inner;
        if (form_class_->do_modal(form_, nullptr, inner.get()) < 0) nested = inner.str();
        form_class_->destroy(form_);
      },
      "the form, up");
  Message message;
  EXPECT_EQ(form_class_->do_modal(form_, nullptr, message.get()), 0) << message.str();
  form_ = nullptr;  // ended by destroy
  EXPECT_THAT(nested, HasSubstr("already running modally"));
  EXPECT_EQ(open_data_files(drive_), 0);
  EXPECT_EQ(form_window(), nullptr);
}

// Destroyed while the program is inside an event (here the box at the end of
// a deletion, from the caller's own timer): the event finishes, then the form
// closes and the instance goes.
TEST_F(DravelMarksModuleTest, DestroyInsideAnEventEndsTheInstanceWhenTheEventHasFinished) {
  create();
  Message message;
  ASSERT_EQ(form_class_->activate(form_, message.get()), 0) << message.str();
  ASSERT_TRUE(QTest::qWaitFor(up));
  QPointer<QWidget> window = form_window();
  enter_code("A01");
  bool shown_after_destroy = false;
  std::string box_text;
  once([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
       [&] {
         auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
         box_text = box->text().toStdString();
         form_class_->destroy(form_);
         form_ = nullptr;
         shown_after_destroy = !window.isNull() && window->isVisible();
         QTest::keyClick(box, Qt::Key_Escape);
       },
       "the box at the end of the deletion");
  // Enter on "Exclui Produtos" deletes the brand's products.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(box_text, "Fim da Eliminações !!!");
  EXPECT_TRUE(shown_after_destroy) << "the form went while its event ran";
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); })) << "the instance never went";
  EXPECT_EQ(open_data_files(drive_), 0);
}

// The same pixels in two pictures, or where they first differ.
std::string difference(QImage a, QImage b) {
  a = a.convertToFormat(QImage::Format_RGB32);
  b = b.convertToFormat(QImage::Format_RGB32);
  if (a.size() != b.size()) return "sizes differ";
  int count = 0;
  QPoint first;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      if (count++ == 0) first = QPoint(x, y);
    }
  }
  if (count == 0) return {};
  return std::to_string(count) + " pixels differ, the first at " + std::to_string(first.x()) + "," +
         std::to_string(first.y());
}

// This program set up nothing of its look (Qt's own style, palette and
// fonts), yet the form and its boxes wear their own: the form is drawn pixel
// for pixel as the window DRAVEL_MARKS draws it as it opens (form-screenshot
// draws that window, set up as DRAVEL_MARKS sets it up), and a box has the
// form's style down to its buttons, its font and its Portuguese buttons.
TEST_F(DravelMarksModuleTest, TheFormAndItsBoxesLookAsInTheWindowOfTheExecutable) {
  const fs::path picture = drive_ / "DRAVEL_MARKS.png";
  const std::string command =
      std::string(VANTREXO_BINARY_DIR "/form-screenshot '") + picture.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const QImage executable(QString::fromStdString(picture.string()));
  ASSERT_FALSE(executable.isNull());

  QApplication::setCursorFlashTime(0);  // the code's cursor shown, as in the picture
  create();
  Message message;
  ASSERT_EQ(form_class_->activate(form_, message.get()), 0) << message.str();
  ASSERT_TRUE(QTest::qWaitFor(up));
  const std::string differs = difference(form_window()->grab().toImage(), executable);
  EXPECT_EQ(differs, "");
  if (!differs.empty())
    form_window()->grab().save(QString::fromStdString((drive_ / "hosted.png").string()));

  std::vector<std::string> styles;
  std::string font, button;
  once([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
       [&] {
         auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
         styles.push_back(box->style()->name().toStdString());
         for (QWidget* w : box->findChildren<QWidget*>()) {
           styles.push_back(w->style()->name().toStdString());
         }
         font = box->font().family().toStdString();
         button = box->buttons().front()->text().toStdString();
         QTest::keyClick(box, Qt::Key_Escape);
       },
       "the box of a deletion without a brand");
  enter_code("");  // no brand: Enter moves on, Enter deletes
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_FALSE(styles.empty());
  EXPECT_THAT(styles, Each(StrCaseEq("windows")));
  EXPECT_EQ(font, "Tahoma");
  EXPECT_EQ(button, "OK");
}

// Calls that cannot be served fail with a reason; none throws or crashes.
TEST_F(DravelMarksModuleTest, CallsThatCannotBeServedFailWithAReason) {
  Message message;
  EXPECT_LT(form_class_->do_modal(nullptr, nullptr, message.get()), 0);
  EXPECT_LT(form_class_->activate(nullptr, message.get()), 0);
  EXPECT_LT(form_class_->deactivate(nullptr, message.get()), 0);
  EXPECT_LT(form_class_->set_enabled(nullptr, 1, message.get()), 0);
  EXPECT_EQ(form_class_->enabled(nullptr), 0);
  form_class_->destroy(nullptr);

  // Away from the GUI thread.
  VantrexoForm* off_thread = nullptr;
  Message thread_message;
  std::thread([&] { off_thread = form_class_->create(nullptr, thread_message.get()); }).join();
  EXPECT_EQ(off_thread, nullptr);
  EXPECT_THAT(thread_message.str(), HasSubstr("GUI thread"));

  // In a process without a Qt application: this program, started so.
  std::string output;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  FILE* child = popen(("'" + self + "' --create-without-application 2>&1").c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), child) != nullptr) {
    output += buffer.data();
  }
  EXPECT_EQ(pclose(child), 0) << output;
  EXPECT_THAT(output, HasSubstr("no Qt Widgets application"));
}

}  // namespace

// A caller without a Qt application: create must refuse, saying why.
int create_without_application() {
  const auto found = vantrexo::process_module_loader().form("DRAVEL_MARKS", kModule);
  if (found.form == nullptr) {
    std::cout << found.error << std::endl;
    return 2;
  }
  Message message;
  VantrexoForm* form = found.form->create(nullptr, message.get());
  std::cout << message.str() << std::endl;
  return form == nullptr ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--create-without-application") {
    return create_without_application();
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
