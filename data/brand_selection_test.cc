// Which products and histories belong to a brand: the deletion and the
// restore from a backup both decide it here.
#include "data/brand_selection.h"

#include <gtest/gtest.h>

#include <string>

#include "data/record_layouts.h"

namespace dravel {
namespace {

namespace produto = layout::produto;

Record product(std::string_view code, std::string_view brand) {
  Record r(produto::record_length);
  r.set_text(produto::pro_codipro, code);
  r.set_text(produto::pro_codimar, brand);
  return r;
}

TEST(BrandSelection, TheBrandTestExtendsTheShorterTextWithSpaces) {
  struct Case {
    std::string_view product_brand;
    std::string brand;  // as typed: the field's whole text
    bool of_brand;
  };
  const Case cases[] = {
      {"A02", "A02", true},
      {"A02", "A02" + std::string(253, ' '), true},
      {"A0 ", "A0", true},
      {"A02", "A02X", false},  // the start key is A02's, yet no product is the text's
      {"A02", "A02" + std::string(200, ' ') + "X", false},
      {"A02", "A0", false},
      {" A0", "A0", false},  // leading blanks count
      {"   ", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(of_brand(product("000001", c.product_brand), c.brand), c.of_brand)
        << "'" << c.product_brand << "' against '" << c.brand << "'";
  }
}

TEST(BrandSelection, StartKeysAreTheBrandThenZerosAndTheProductThenZeros) {
  Record p = product("000123", "XYZ");
  set_brand_start_key(p, "A0");
  EXPECT_EQ(p.text(produto::pro_chave_marca), "A0 000000");
  set_brand_start_key(p, "A02 and more");
  EXPECT_EQ(p.text(produto::pro_chave_marca), "A02000000");

  Record history(layout::histval::record_length);
  set_history_start_key(history, p);
  EXPECT_EQ(history.text(layout::history::chave), "000123000000000000000");
}

TEST(BrandSelection, HistoryCodesCompareAsNumbersOnlyWhenBothAreDigits) {
  Record history(layout::histmov::record_length);
  const struct {
    std::string_view history_code, product_code;
    bool same;
  } cases[] = {
      {"000123", "000123", true},
      {"000124", "000123", false},
      {"00012 ", "00012 ", true},  // not digits: byte for byte
      {"00012 ", "000012", false},
  };
  for (const auto& c : cases) {
    history.set_text(layout::history::codipro, c.history_code);
    EXPECT_EQ(same_product(history, product(c.product_code, "A01")), c.same)
        << c.history_code << " / " << c.product_code;
  }
}

}  // namespace
}  // namespace dravel
