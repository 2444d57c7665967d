#pragma once
// The entry a DWARF function entry takes its name and scope from: an inlined or
// out-of-line instance points to its abstract origin, and a definition made outside its
// class points to the declaration inside it. Followed to the end, a few hops at most.
#include <dwarf.h>
#include <elfutils/libdw.h>

namespace dz {

inline Dwarf_Die DeclarationOf(Dwarf_Die die) {
  for (int hops = 0; hops < 8; ++hops) {
    Dwarf_Attribute attribute;
    Dwarf_Die next;
    if ((dwarf_attr(&die, DW_AT_abstract_origin, &attribute) || dwarf_attr(&die, DW_AT_specification, &attribute)) &&
        dwarf_formref_die(&attribute, &next))
      die = next;
    else
      break;
  }
  return die;
}

}  // namespace dz
