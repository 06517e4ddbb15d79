// The ORINCORE component server's class table.
#include "orin/class_scripts.h"
#include "orin/ids.h"
#include "orin/module.h"
#include "orin_buffer.h"
#include "orin_jpeg.h"
#include "orin_picture.h"

using namespace orin;
using namespace orin::imaging;

// Each entry pairs a class identifier with its registration script and a CreateInstanceOf factory
// for OrinBuffer, OrinPicture or OrinJPEG.
const ModuleInfo orin::kThisModule = {
    "ORINCORE",
    &LIBID_ORINCORE,
    1,
    0,
    {
        {&CLSID_OrinBuffer, kScriptOrinBuffer, &CreateInstanceOf<OrinBuffer>, nullptr},
        {&CLSID_OrinPicture, kScriptOrinPicture, &CreateInstanceOf<OrinPicture>, nullptr},
        {&CLSID_OrinJPEG, kScriptOrinJPEG, &CreateInstanceOf<OrinJPEG>, nullptr},
    }};
