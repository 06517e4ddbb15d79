#pragma once
// Compound documents (OLE2 structured storage) holding named streams; read and written with
// libgsf so the files open in any OLE2 reader.
#include <string>
#include "orin/export.h"
#include "orin/stream.h"

namespace orin {

// Stream names are 1 to 31 UTF-16 units without / \ : or ! (else STG_E_INVALIDNAME) and are
// matched without regard to case when opening.

// Returns a writable stream named `streamName` for a compound document at `path`. The stream
// lives in memory; Commit(0) writes the document, and so does the final release when changes are
// unwritten (its failure can then only be dropped: callers that care call Commit before the
// release). Each write goes to a synced temporary file beside `path` that is renamed over it,
// so `path` holds either its previous contents or the whole new document, never a partial one.
// Revert drops the unwritten changes, so a writer that fails half way leaves `path` untouched.
// A folder that takes no new files is reported here (its system error); a path naming a folder
// gives STG_E_ACCESSDENIED.
ORIN_API HRESULT CreateCompoundFileStream(const std::string& path, std::u16string_view streamName,
                                          IStream** out);
// Opens the stream `streamName` of an existing compound document for reading: a read-only
// memory stream holding its bytes (writes give STG_E_ACCESSDENIED); the file is not kept open.
// STG_E_FILENOTFOUND for a missing file or stream, STG_E_INVALIDHEADER for a file that is not a
// compound document, STG_E_READFAULT for a damaged one.
ORIN_API HRESULT OpenCompoundFileStream(const std::string& path, std::u16string_view streamName,
                                        IStream** out);

}  // namespace orin
