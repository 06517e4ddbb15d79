// The peer-networking component server. Its class, OrinDirectPlay, is not served yet; the module
// already registers its type library so the server can be installed like the others.
#include "orin/ids.h"
#include "orin/module.h"

const orin::ModuleInfo orin::kThisModule = {"ORINPEER", &orin::LIBID_ORINPEER, 1, 0, {}};
