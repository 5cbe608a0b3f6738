// Which records belong to a brand: the products of the brand, found by the
// brand key of PRODUTO, and each product's value and movement histories,
// found by their primary key. The deletion by brand and the restore of a
// brand from a backup both choose their records here, so that they can
// never disagree about what a brand holds.
//
// A brand's products: start PRODUTO on the brand key (not less than) with
// brand_start_key(), read on in that key's order while of_brand() holds;
// the first product that fails it ends the brand. A product's histories:
// start the history file on its primary key with history_start_key(), read
// on while same_product() holds.
#ifndef DATA_BRAND_SELECTION_H_
#define DATA_BRAND_SELECTION_H_

#include <string_view>

#include "data/record.h"

namespace dravel {

// The brand key of `produto` set to start at the brand: its code is the
// first three characters of `brand` (filled out with spaces when shorter),
// its complement "000000".
void set_brand_start_key(Record& produto, std::string_view brand);

// Whether the product's brand code is `brand`, compared as text, the
// shorter of the two extended with spaces: a text with anything but spaces
// after the third character is no product's brand.
bool of_brand(const Record& produto, std::string_view brand);

// The primary key of `history` (HISTVAL or HISTMOV) set to start at the
// product's first history record: the product's code, then zeros.
void set_history_start_key(Record& history, const Record& produto);

// Whether the history record belongs to the product: the codes compare as
// numbers when both hold digits only, else byte for byte.
bool same_product(const Record& history, const Record& produto);

}  // namespace dravel

#endif  // DATA_BRAND_SELECTION_H_
