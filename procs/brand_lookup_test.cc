// The brand lookup behind leaving Ed_CODIMAR: what Ds_MAR shows, W-MARCA-OK,
// and that TABEMAR is only read, never written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "procs/test_harness.h"

namespace dravel::testing {
namespace {

using ::testing::ElementsAre;

// Pads a Ds_MAR text of at most 25 characters to exactly 25 with spaces, then passes it through
// control_text, so it compares with what set_text Ds_MAR received.
std::string ds_mar(std::string_view text25) {
  return control_text(std::string(text25) + std::string(25 - text25.size(), ' '));
}

class BrandLookup : public ::testing::TestWithParam<Backend> {
 protected:
  // Loads three TABEMAR records and snapshots the file so tests can check it is never written.
  // After opening the form, it clears the form's record and the I/O log so each test sees only its
  // own lookups.
  void SetUp() override {
    VRX_REQUIRE_BACKEND(GetParam());
    h.drive.load_standard(kOperator);
    // "AB " and "ABC" are distinct three-byte keys, so typing "AB" finds only the second record.
    h.drive.load(FileId::tabemar, {
                                      tabemar_record("ABC", "MARCA ABC"),
                                      tabemar_record("AB ", "DUAS LETRAS", "001"),
                                      tabemar_record("FUL", "DESCRICAO COMPLETA  X   ", "002"),
                                  });
    stored = h.drive.dump(FileId::tabemar);
    h.open_form();
    h.form.clear();
    h.store.log.lines.clear();
  }
  Harness h{GetParam()};
  std::vector<std::string> stored;
};
VRX_INSTANTIATE_FOR_BOTH_BACKENDS(BrandLookup);

TEST_P(BrandLookup, Outcomes) {
  struct Case {
    std::string typed;
    std::string shown;  // the 25 characters of Ds_MAR
    std::string marca_ok;
  };
  // The cases run in order against one open form, so each leave starts from the state the previous
  // one left. W-MARCA-OK is " " when found and "N" otherwise. LK-CODIGO gets the typed text padded
  // or cut to three.
  const std::vector<Case> cases = {
      {"ABC", "MARCA ABC", " "},
      {"FUL", "DESCRICAO COMPLETA  X    ", " "},
      {"XYZ", "*** Inexistente ***", "N"},
      {"abc", "*** Inexistente ***", "N"},  // no case folding
      {"AB", "DUAS LETRAS", " "},           // "AB " is a key of its own
      {"ABC", "MARCA ABC", " "},
      {"", "", "N"},  // blank after a found brand blanks Ds_MAR
      {"A", "*** Inexistente ***", "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("typed \"" + c.typed + "\"");
    h.form.clear();
    h.leave_brand(c.typed);
    const auto sets = h.form.with_key("set_text Ds_MAR");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->text, ds_mar(c.shown));
    EXPECT_EQ(h.program().fields().w_marca_ok.view(), c.marca_ok);
    EXPECT_EQ(h.lk_codigo(), control_text(c.typed).substr(0, 3));
    EXPECT_EQ(h.program().fields().w_comando.view(), std::string(15, ' '));
    // A single transcript entry, the Ds_MAR set, means no message box was shown.
    EXPECT_TRUE(h.form.transcript().size() == 1u) << "no message box";
  }
  EXPECT_EQ(h.drive.dump(FileId::tabemar), stored);
}

TEST_P(BrandLookup, BlankCodeReadsNothingAndKeepsTheKey) {
  // After a not-found "XYZ" is left, a blank code does no read. The TABEMAR record area still
  // holds key XYZ, and Ds_MAR is blanked.
  h.leave_brand("XYZ");
  h.store.log.lines.clear();
  h.leave_brand("   ");
  EXPECT_TRUE(h.store.log.lines.empty());
  EXPECT_EQ(h.program().files().record(FileId::tabemar).text(layout::tabemar::mar_codimar), "XYZ");
  EXPECT_EQ(h.form.text_of(ids::ds_mar), control_text(""));
}

TEST_P(BrandLookup, ReadThenUnlockEveryTimeTheFieldIsLeft) {
  h.leave_brand("ABC");
  h.leave_brand("ABC");
  // Every leave reads the record and then unlocks it, even when the same code is left twice.
  EXPECT_THAT(h.store.log.lines, ElementsAre("read TABEMAR ABC", "unlock TABEMAR",
                                             "read TABEMAR ABC", "unlock TABEMAR"));
  // W-STATUS holds the unlock's outcome, not the read's.
  h.leave_brand("XYZ");
  // The not-found read leaves W-STATUS holding the unlock's "00", not the read's status.
  EXPECT_EQ(h.program().fields().w_status.view(), "00");
}

TEST_P(BrandLookup, BrandHeldByAnotherProgram) {
  OtherProgram other(h.drive);
  // Another program holds ABC locked, so the read shows the busy notice in Ds_MAR and sets
  // W-MARCA-OK to "N".
  ASSERT_EQ(other.lock(FileId::tabemar, "ABC"), "00");
  h.leave_brand("ABC");
  EXPECT_EQ(h.form.text_of(ids::ds_mar), ds_mar("*** Sendo Acessado ***"));
  EXPECT_EQ(h.program().fields().w_marca_ok.view(), "N");

  // The notice lived in the record area only.
  other.release_all();
  h.leave_brand("ABC");
  EXPECT_EQ(h.form.text_of(ids::ds_mar), ds_mar("MARCA ABC"));
  EXPECT_EQ(h.drive.dump(FileId::tabemar), stored);
}

TEST_P(BrandLookup, CodeGoesToTheSharedArea) {
  // "AB" is stored padded as "AB " at bytes 22-24 of L-LINK. Attaching by name gives the very
  // storage the program uses, as the pointer comparison shows.
  h.leave_brand("AB");
  // Any module attaching L-LINK sees it.
  vantrexo::SharedAreaRegistry& r = h.registry;
  std::span<char> link = r.attach("L-LINK", 332);
  EXPECT_EQ(std::string(link.data() + 22, 3), "AB ");
  EXPECT_EQ(link.data(), h.program().areas().l_link.data());
}

}  // namespace
}  // namespace dravel::testing
