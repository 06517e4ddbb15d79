// The class table of liborinpeer: the peer-networking component.
#include "direct_play.h"
#include "orin/class_scripts.h"
#include "orin/ids.h"
#include "orin/module.h"

const orin::ModuleInfo orin::kThisModule = {
    "ORINPEER",
    &orin::LIBID_ORINPEER,
    1,
    0,
    {{&orin::CLSID_OrinDirectPlay, orin::kScriptOrinDirectPlay, &orin::peer::CreateOrinDirectPlay, nullptr}}};
