/*
 * Tests of the brand lookup dialog: each test builds a scratch drive holding the sample brands and
 * a registry whose L-LINK names a table, shows the dialog on them, drives it with QTest key and
 * mouse events, and checks the rows shown, the current row, the message line and the LK-CODIGO the
 * dialog writes back. Rows come in the order of the description's bytes: C07, X01, A02, A01, Z99,
 * B10. The last test loads the module by name and runs its form modally on a parent window.
 */
#include "modules/quervilos/lookup_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "modules/quervilos/test_support.h"
#include "platform/modules/module_loader.h"
#include "platform/shared_areas.h"

namespace quervilos {
namespace {

using ::testing::HasSubstr;

// L-LINK of a registry of the test's own, with LK-TABELA and LK-CODIGO set and
// the rest as other modules may have left it.
class Link {
 public:
  // areas_ is declared before link_, so the registry already exists when this initializer attaches
  // to it; swapping the two fields would attach through an unconstructed registry.
  Link(std::string_view table, std::string_view code) : link_(areas_.attach(kLinkArea, kLinkSize)) {
    std::fill(link_.begin(), link_.end(), 'q');  // what other modules left there
    std::copy_n(table.begin(), kTableWidth, link_.begin() + kTableOffset);
    std::copy_n(code.begin(), kCodeWidth, link_.begin() + kCodeOffset);
  }
  vantrexo::SharedAreaRegistry& areas() { return areas_; }
  std::string_view code() const { return {link_.data() + kCodeOffset, kCodeWidth}; }
  // L-LINK without LK-CODIGO.
  std::string rest() const {
    std::string all(link_.data(), link_.size());
    // erase works on the local copy, so the returned string is L-LINK with the code's bytes cut
    // out, ready to compare before and after a pick.
    return all.erase(kCodeOffset, kCodeWidth);
  }

 private:
  vantrexo::SharedAreaRegistry areas_;
  std::span<char> link_;
};

// Types `text` key by key, as an operator would; also letters outside ASCII.
void type(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    // The key is the upper-cased character's code and the event text is the character itself, so
    // the filter receives the letter typed, accents included.
    QTest::sendKeyEvent(QTest::Click, widget, static_cast<Qt::Key>(c.toUpper().unicode()),
                        QString(c), Qt::NoModifier);
  }
}

class LookupDialogTest : public ::testing::Test {
 protected:
  // drive_ is declared before link_ and both are rebuilt for each test, so no test sees another's
  // pick.
  testing::BrandDrive drive_{testing::sample_brands()};
  Link link_{"MAR", "XYZ"};

  // The dialog shown, as the module shows it.
  std::unique_ptr<LookupDialog> open() {
    auto dialog = std::make_unique<LookupDialog>(nullptr, link_.areas(), drive_.store());
    dialog->show();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
  }
  static std::string current_code(const LookupDialog& d) {
    const int row = d.list()->currentIndex().row();
    // A row of -1 means there is no current index; "none" then gives a readable mismatch instead
    // of a lookup at -1.
    return row < 0 ? "none" : d.model().code_at(row);
  }
};

TEST_F(LookupDialogTest, OpensOnTheFirstRowWithTheFilterFocused) {
  auto d = open();
  EXPECT_EQ(QApplication::focusWidget(), d->filter_box());
  EXPECT_EQ(d->model().rowCount(), 6);
  // "ACABAMENTOS" sorts first because "C" comes before "R" and before the "Ç" of "AÇOS".
  EXPECT_EQ(current_code(*d), "C07");  // "ACABAMENTOS FINOS", first by description
  EXPECT_EQ(d->message_line()->text(), QStringLiteral("6 marca(s)"));
}

TEST_F(LookupDialogTest, TypingNarrowsTheListAndEnterPicksTheOneLeft) {
  const std::string rest = link_.rest();
  auto d = open();
  // Of the six descriptions, only "AÇOS ÁGUIA" contains these letters.
  type(d->filter_box(), QStringLiteral("Águ"));
  EXPECT_EQ(d->model().rowCount(), 1);
  QTest::keyClick(d->filter_box(), Qt::Key_Return);
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(link_.code(), "A02");
  EXPECT_EQ(link_.rest(), rest);  // nothing else of L-LINK changes
}

TEST_F(LookupDialogTest, TheKeysMoveInTheListWhileTheFilterKeepsTheFocus) {
  struct Case {
    std::vector<Qt::Key> keys;
    std::string code;
  };
  // With six rows, Down from C07 gives X01, End gives B10, and two Downs give A02; Right and Left
  // only move the filter's cursor.
  const Case cases[] = {
      {{Qt::Key_Down}, "X01"},
      {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}, "X01"},
      {{Qt::Key_End}, "B10"},
      {{Qt::Key_End, Qt::Key_Home}, "C07"},
      {{Qt::Key_PageDown}, "B10"},  // six rows fit on one page
      {{Qt::Key_End, Qt::Key_PageUp}, "C07"},
      {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Left}, "A02"},  // the filter's own
  };
  for (const Case& c : cases) {
    // A fresh link and dialog for each case, so every key sequence starts on the first row.
    Link link("MAR", "XYZ");
    LookupDialog d(nullptr, link.areas(), drive_.store());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    for (Qt::Key k : c.keys) QTest::keyClick(d.filter_box(), k);
    EXPECT_EQ(QApplication::focusWidget(), d.filter_box());
    EXPECT_EQ(current_code(d), c.code) << c.code;
    // Picks the current row, so LK-CODIGO must match the row the keys reached.
    QTest::keyClick(d.filter_box(), Qt::Key_Enter);  // the keypad's Enter
    EXPECT_EQ(link.code(), c.code);
  }
}

TEST_F(LookupDialogTest, EscPicksNothingAndLeavesTheCodeAsFound) {
  auto d = open();
  QTest::keyClicks(d->filter_box(), "a0");
  QTest::keyClick(d->filter_box(), Qt::Key_Escape);
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(link_.code(), "XYZ");
}

TEST_F(LookupDialogTest, EnterOnAnEmptyResultPicksNothingAndStaysOpen) {
  auto d = open();
  // Matches no code and no description, so the list is empty.
  QTest::keyClicks(d->filter_box(), "qqq");
  EXPECT_EQ(d->message_line()->text(), QStringLiteral("Nenhuma marca encontrada"));
  QTest::keyClick(d->filter_box(), Qt::Key_Return);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(link_.code(), "XYZ");
  // Clearing the filter shows every brand again, from the first.
  for (int i = 0; i < 3; ++i) QTest::keyClick(d->filter_box(), Qt::Key_Backspace);
  EXPECT_EQ(d->model().rowCount(), 6);
  EXPECT_EQ(current_code(*d), "C07");
}

TEST_F(LookupDialogTest, ADoubleClickPicksTheRowClicked) {
  auto d = open();
  QTableView* view = d->list();
  const QModelIndex third = d->model().index(2, BrandListModel::description_column);
  // The centre of the description cell of row 2, which is A02 in description order.
  const QPoint at = view->visualRect(third).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  EXPECT_TRUE(d->isVisible());  // a single click only moves
  EXPECT_EQ(current_code(*d), "A02");
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(link_.code(), "A02");
}

TEST_F(LookupDialogTest, TypingInTheListGoesOnInTheFilter) {
  auto d = open();
  d->list()->setFocus();
  // A plain table view moves to the last column on End; this dialog moves to the last row instead.
  QTest::keyClick(d->list(), Qt::Key_End);  // in the list too: the last row, not the last column
  EXPECT_EQ(current_code(*d), "B10");
  QTest::keyClick(d->list(), Qt::Key_Up);
  EXPECT_EQ(current_code(*d), "Z99");
  // Letters typed while the list has focus go to the filter box and narrow the list to ZINCO E
  // CIA.
  QTest::keyClicks(d->list(), "zin");
  EXPECT_EQ(d->filter_box()->text(), QStringLiteral("zin"));
  EXPECT_EQ(d->model().rowCount(), 1);
  QTest::keyClick(d->list(), Qt::Key_Return);
  EXPECT_EQ(link_.code(), "Z99");
}

TEST(LookupDialog, AnotherTableOrABadTableShowsAnEmptyListAndSaysWhy) {
  testing::BrandDrive with_brands(testing::sample_brands());
  testing::BrandDrive without_table;
  struct Case {
    std::string_view table;
    testing::BrandDrive* drive;
    std::string says;
  };
  // A blank table name is shown trimmed; a drive without TABEMAR reports the file status instead.
  const Case cases[] = {
      {"CLI", &with_brands, "Tabela \"CLI\" não disponível"},
      {"   ", &with_brands, "Tabela \"\" não disponível"},
      {"MAR", &without_table, "TABEMAR: arquivo inexistente (status 35)"},
  };
  for (const Case& c : cases) {
    Link link(c.table, "XYZ");
    LookupDialog d(nullptr, link.areas(), c.drive->store());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    EXPECT_EQ(d.model().rowCount(), 0);
    EXPECT_THAT(d.message_line()->text().toStdString(), HasSubstr(c.says));
    // Neither Enter nor Esc may change LK-CODIGO when the list is empty.
    QTest::keyClick(d.filter_box(), Qt::Key_Return);
    QTest::keyClick(d.filter_box(), Qt::Key_Escape);
    EXPECT_EQ(link.code(), "XYZ");
  }
}

// The module loaded by name from the module folder, run modally on a parent
// window: what the operator picks reaches the host's own L-LINK.
TEST(QuervilosModule, RunModallyByNameItWritesTheChosenCodeIntoTheProcesssLLink) {
  testing::BrandDrive drive(testing::sample_brands());
  // Set before run_form, so the module's store opens on this scratch drive.
  ASSERT_EQ(::setenv("VANTREXO_DRIVE", drive.path().c_str(), 1), 0);
  // The same process-wide area the module attaches to, so its pick can be read here.
  std::span<char> link = vantrexo::SharedAreaRegistry::process().attach(kLinkArea, kLinkSize);
  ASSERT_EQ(link.size(), kLinkSize);
  QWidget parent;
  parent.show();

  struct Case {
    QString typed;
    Qt::Key key;
    std::string_view code;  // LK-CODIGO after the call
  };
  const Case cases[] = {
      {QStringLiteral("óleo"), Qt::Key_Return, "B10"},
      {"zinco", Qt::Key_Escape, "   "},
  };
  for (const Case& c : cases) {
    // Each case names TABEMAR's table again before the call.
    std::copy_n("MAR   ", 6, link.begin() + kTableOffset);
    QWidget* seen_parent = nullptr;
    // Closes any dialog still open after ten seconds, so a failing case cannot block the run.
    QTimer guard;  // never hang the run: close whatever is still open
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    guard.start(10000);
    // Fires only once run_form's modal loop is running, because run_form blocks until the dialog
    // closes.
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      seen_parent = modal->parentWidget();
      // The filter is found by its object name, since the module gives no handle to the dialog.
      auto* filter = modal->findChild<QLineEdit*>(QStringLiteral("filtro"));
      type(filter, c.typed);
      QTest::keyClick(filter, c.key);
    });
    // nullopt means the module loaded and the form ran without an error message.
    EXPECT_EQ(vantrexo::run_form("99-Qrv_Tabelas", "999999-Quervilos.DLL", &parent), std::nullopt);
    EXPECT_EQ(seen_parent, &parent);
    // After Esc the second case expects a blank code, not the B10 left by the first case.
    EXPECT_EQ(std::string_view(link.data() + kCodeOffset, kCodeWidth), c.code);
  }
  ::unsetenv("VANTREXO_DRIVE");
}

}  // namespace
}  // namespace quervilos
