#pragma once
// An IEnumVARIANT over a fixed list of values, for classes whose _NewEnum hands out a
// snapshot. (Live views, such as a dictionary's enumerator, write their own.)
#include <vector>
#include "orin/enumvariant.h"
#include "orin/export.h"

namespace orin {

// The enumerator owns `values`; Next hands out copies; Clone shares the values and copies the
// position. Next treats its n slots as uninitialized (they are set to Empty, then filled).
// Next(n > 1) without `fetched` gives E_INVALIDARG, as does any n without an array.
ORIN_API HRESULT CreateVariantEnumerator(std::vector<Var> values, IEnumVARIANT** out);

}  // namespace orin
