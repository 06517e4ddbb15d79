// The class table of liborindict.
#include "orin/class_scripts.h"
#include "orin/ids.h"
#include "orin/module.h"
#include "orin_dictionary.h"
#include "orin_mbv_variant.h"
#include "orin_shdict.h"

// Registers three classes under the ORINDICT library, each pairing a class id with its script and
// a factory. OrinShDict is built by its own factory function rather than the generic
// CreateInstanceOf.
const orin::ModuleInfo orin::kThisModule = {
    "ORINDICT",
    &orin::LIBID_ORINDICT,
    1,
    0,
    {{&orin::CLSID_OrinDictionary, orin::kScriptOrinDictionary, &orin::CreateInstanceOf<orin::dict::OrinDictionary>,
      nullptr},
     {&orin::CLSID_OrinShDict, orin::kScriptOrinShDict, &orin::dict::CreateOrinShDict, nullptr},
     {&orin::CLSID_OrinMbvVariant, orin::kScriptOrinMbvVariant, &orin::CreateInstanceOf<orin::dict::OrinMbvVariant>,
      nullptr}}};
