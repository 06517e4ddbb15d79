#pragma once
// Text between Qt and the imaging components: a QString as the components' string, and a
// failure code in words for the status texts. Used by the thumbnail maker and the orientation.
#include <QString>
#include "orin/orincore.h"

namespace fotheron {

orin::Bstr BstrOf(const QString& s);

// A failure's code in words: system errors (facility 7) as the system says them ("No space left
// on device"), the rest by name.
QString HResultText(orin::HRESULT hr);

}  // namespace fotheron
