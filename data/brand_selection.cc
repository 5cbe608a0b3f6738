/*
 * Sets the start keys for reading a brand's products and a product's histories, and tests whether
 * a record read still belongs to them.
 */
#include "data/brand_selection.h"

#include "data/record_layouts.h"

namespace dravel {

void set_brand_start_key(Record& produto, std::string_view brand) {
  produto.set_text(layout::produto::pro_codimar, brand.substr(0, 3));
  produto.set_text(layout::produto::pro_compl_marca, "000000");
}

bool of_brand(const Record& produto, std::string_view brand) {
  std::string_view code = produto.text(layout::produto::pro_codimar);
  // Code "A0 " against brand "A0": the shorter is a prefix and only a space follows, so it is
  // true; "A02" against "A02X" leaves an X, so it is false.
  std::string_view longer = brand.size() > code.size() ? brand : code;
  std::string_view shorter = brand.size() > code.size() ? code : brand;
  return longer.substr(0, shorter.size()) == shorter &&
         longer.find_first_not_of(' ', shorter.size()) == std::string_view::npos;
}

void set_history_start_key(Record& history, const Record& produto) {
  namespace h = layout::history;
  history.set_bytes(h::codipro, produto.text(layout::produto::pro_codipro));
  history.set_text(h::compl_1, "00000000");
  history.set_text(h::compl_2, "0000");
  history.set_text(h::compl_3, "00");
  history.set_text(h::compl_4, "0");
}

bool same_product(const Record& history, const Record& produto) {
  const auto a = history.number(layout::history::codipro);
  const auto b = produto.number(layout::produto::pro_codipro);
  // Numbers compare when both codes read as numbers; otherwise the raw texts compare.
  if (a && b) return *a == *b;
  return history.text(layout::history::codipro) == produto.text(layout::produto::pro_codipro);
}

}  // namespace dravel
