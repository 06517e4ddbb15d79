// Buffer marshal records of any content, unmarshalled into a fresh OrinBuffer.
#include <cstddef>
#include <cstdint>
#include "orin/module.h"
#include "orin/orincore.h"
#include "orin/stream.h"
#include "orin_buffer.h"

using namespace orin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<IStream> stream;
  if (FAILED(CreateMemoryStreamFrom(data, size, stream.put()))) return 0;
  ComPtr<IMarshal> fresh;
  // Each input gets its own new OrinBuffer, so nothing left from earlier inputs affects the
  // unmarshal.
  if (FAILED(CreateInstanceOf<imaging::OrinBuffer>(IID_IMarshal, fresh.putVoid()))) return 0;
  ComPtr<IOrinBuffer> out;
  if (SUCCEEDED(fresh->UnmarshalInterface(stream.get(), IID_IOrinBuffer, out.putVoid()))) {
    Bstr bytes;
    // Reading the contents back touches the unmarshalled data; the string is discarded, since only
    // memory faults matter.
    out->get_BinaryString(bytes.out());
  }
  return 0;
}
