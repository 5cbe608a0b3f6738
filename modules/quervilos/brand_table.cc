/*
 * Reads the brand table for a list: `read_brands` opens TABEMAR for browsing, positions on
 * alternate key 1 before the first description with a low-values record, and reads forward until
 * the file reports anything other than success, turning each record into a `Brand` through
 * `brand_of`. A read that ends at the end of the file gives a list with an empty message. Any
 * other status becomes the text of `status_message` in the result, so callers show one line
 * whether opening, positioning or reading failed.
 */
#include "modules/quervilos/brand_table.h"

#include <string_view>


namespace quervilos {
namespace {

constexpr std::size_t kRecordLength = 31;
constexpr std::size_t kCodeWidth = 3;
constexpr std::size_t kDescriptionOffset = 3;
constexpr std::size_t kDescriptionWidth = 25;
constexpr std::size_t kDescriptionKey = 1;

// Cuts a 31-byte record into its 3-byte code and its 25-byte description with trailing spaces
// dropped; an all-space description becomes empty rather than the record's spaces.
Brand brand_of(std::string_view record) {
  std::string_view description = record.substr(kDescriptionOffset, kDescriptionWidth);
  const auto end = description.find_last_not_of(' ');
  description = end == std::string_view::npos ? std::string_view{} : description.substr(0, end + 1);
  return {std::string(record.substr(0, kCodeWidth)), std::string(description)};
}

}  // namespace

// Key 1 spans bytes 3 to 30, the description and the three bytes after it up to the record's end
// (3 + 28 = 31).
const vrx::FileDescription& tabemar_description() {
  static const vrx::FileDescription d = {"TABEMAR",
                                         "\\VantrexoSistemica\\ORV\\Arquivos\\TABEMAR.VRX",
                                         kRecordLength,
                                         {{0, kCodeWidth, false}, {kDescriptionOffset, 28, false}}};
  return d;
}

std::string status_message(const vrx::FileStatus& status) {
  std::string_view what;
  const std::string_view code = status.code();
  // For example, status "35" gives "TABEMAR: arquivo inexistente (status 35)"; any code not named
  // here reads as "erro de leitura".
  if (code == "35") {
    what = "arquivo inexistente";
  } else if (code == "30") {
    what = "arquivo danificado";
  } else if (code == "37") {
    what = "sem permissão de acesso";
  } else if (code == "39") {
    what = "arquivo incompatível";
  } else if (code == "99") {
    what = "em uso por outro programa";
  } else {
    what = "erro de leitura";
  }
  return "TABEMAR: " + std::string(what) + " (status " + std::string(code) + ")";
}

BrandList read_brands(vrx::FileStore& store) {
  // A list takes no lock and tests none: a brand another program holds is
  // listed as the file holds it.
  vrx::OpenResult opened = store.open(tabemar_description(), vrx::OpenMode::browse);
  // An open that fails gives no brands, and there is no file to close.
  if (!opened.status.ok()) return {{}, status_message(opened.status)};
  vrx::IndexedFile& file = *opened.file;

  BrandList list;
  std::string record(kRecordLength, '\0');  // low values: before every description
  vrx::FileStatus status = file.start(kDescriptionKey, record);
  // Nothing sorts at or after low values only when the table is empty, so this is an empty list
  // with no message.
  if (status.invalid_key()) {
    file.close();
    return list;  // no brands
  }
  while (status.ok()) {
    status = file.read_next(record);
    if (status.ok()) list.brands.push_back(brand_of(record));
  }
  file.close();
  // Any other status keeps the brands read before it and adds the status's message.
  if (status.at_end()) return list;
  list.message = status_message(status);
  return list;
}

}  // namespace quervilos
