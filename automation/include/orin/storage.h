#pragma once
// Compound documents (OLE2 structured storage) holding named streams; read and written with
// libgsf so the files open in any OLE2 reader.
#include <string>
#include "orin/export.h"
#include "orin/stream.h"

namespace orin {

// Creates (or replaces) the file `path` as a compound document and returns a writable stream
// named `streamName` inside it. The document is written out when the stream is released;
// errors of that final write are reported by Commit(0), which callers should call before release.
ORIN_API HRESULT CreateCompoundFileStream(const std::string& path, std::u16string_view streamName,
                                          IStream** out);
// Opens the stream `streamName` of an existing compound document for reading.
// STG_E_FILENOTFOUND, STG_E_INVALIDHEADER (not a compound document) or STG_E_FILENOTFOUND for a
// missing stream.
ORIN_API HRESULT OpenCompoundFileStream(const std::string& path, std::u16string_view streamName,
                                        IStream** out);

}  // namespace orin
