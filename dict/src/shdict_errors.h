#pragma once
// Reasons a shared dictionary refuses an operation, left as the thread's error information.
#include "orin/errorinfo.h"

namespace orin::dict {

inline HRESULT ShDictNotStarted() {
  return ReportError(E_FAIL, u"OrinShDict",
                     "the shared dictionary is not in a session (not started, or the session ended)");
}

}  // namespace orin::dict
