/*
 * Adds key-order rebuild advice to a file's figures when many records lie apart.
 */
#include "platform/files/file_admin.h"

namespace vrx {

void advise_on_key_order(const FileDescription& description, FileFigures& figures) {
  // Zero records gives no advice; with 1000 records, 251 apart advise, 250 do not.
  if (figures.records != 0 && static_cast<double>(figures.apart_in_key_order) >
                                  kWorthRebuildingShare * static_cast<double>(figures.records)) {
    figures.advice.push_back("`vrx rebuild " + description.name +
                             " --key-order` can put a key's records together again");
  }
}

}  // namespace vrx
