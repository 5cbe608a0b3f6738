#include "data/catalogue.h"

#include <vector>

#include "data/record_layouts.h"

namespace dravel {
namespace {

// The page size new files of the three files deleted from are made with.
// Deleting a brand changes index pages all over the larger files (the
// movement history's date index above all), one or two entries on each:
// every page changed is read, written to the log, copied back and synced.
// Against 4096 bytes, 2048 made the deletion of a brand about a sixth
// faster on a realistic data set (50 brands, 8.2 million records); 1024
// was slower again, the indexes then having too many inner pages to keep
// in the page cache. `vrx rebuild NAME` brings an existing file to it.
constexpr std::size_t kDeletedFromPageSize = 2048;

const std::vector<vrx::FileDescription>& all() {
  static const std::vector<vrx::FileDescription> files = {
      {"PARAMET",
       "\\VantrexoSistemica\\ORV\\Arquivos\\PARAMET.VRX",
       layout::paramet::record_length,
       {{0, 1, false}}},
      {"USUARIO",
       "\\VantrexoSistemica\\ORV\\Arquivos\\USUARIO.VRX",
       layout::usuario::record_length,
       {{0, 20, false}}},
      {"TABEMAR",
       "\\VantrexoSistemica\\ORV\\Arquivos\\TABEMAR.VRX",
       layout::tabemar::record_length,
       {{0, 3, false}, {3, 28, false}}},
      {"PRODUTO",
       "\\VantrexoSistemica\\ORV\\Arquivos\\PRODUTO.VRX",
       layout::produto::record_length,
       {{0, 6, false}, {6, 18, true}, {24, 18, true}, {42, 46, true}, {88, 9, true}},
       kDeletedFromPageSize},
      {"HISTMOV",
       "\\VantrexoSistemica\\ORV\\Arquivos\\HISTMOV.VRX",
       layout::histmov::record_length,
       {{0, 21, false}, {21, 55, true}},
       kDeletedFromPageSize},
      {"HISTVAL",
       "\\VantrexoSistemica\\ORV\\Arquivos\\HISTVAL.VRX",
       layout::histval::record_length,
       {{0, 21, false}},
       kDeletedFromPageSize},
  };
  return files;
}

}  // namespace

const vrx::FileDescription& describe(FileId file) { return all()[static_cast<std::size_t>(file)]; }

vrx::OpenMode open_mode(FileId file) {
  switch (file) {
    case FileId::produto:
    case FileId::histmov:
    case FileId::histval:
      return vrx::OpenMode::input_output;
    default:
      return vrx::OpenMode::input;
  }
}

std::span<const vrx::FileDescription> catalogue() { return all(); }

const vrx::FileDescription* find_file(std::string_view logical_name) {
  for (const auto& d : all()) {
    if (d.name == logical_name) return &d;
  }
  return nullptr;
}

}  // namespace dravel
