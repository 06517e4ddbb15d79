// Picture marshal records of any content, unmarshalled into a fresh OrinPicture, then marshalled
// again: the second record must have the size the first one described.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "orin/module.h"
#include "orin/orincore.h"
#include "orin/stream.h"
#include "orin_picture.h"

using namespace orin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<IStream> stream;
  if (FAILED(CreateMemoryStreamFrom(data, size, stream.put()))) return 0;
  ComPtr<IMarshal> fresh;
  if (FAILED(CreateInstanceOf<imaging::OrinPicture>(IID_IMarshal, fresh.putVoid()))) return 0;
  ComPtr<IOrinPicture> out;
  if (FAILED(fresh->UnmarshalInterface(stream.get(), IID_IOrinPicture, out.putVoid()))) return 0;
  ComPtr<IStream> again;
  if (FAILED(CreateMemoryStream(again.put()))) return 0;
  ComPtr<IMarshal> m;
  out->QueryInterface(IID_IMarshal, m.putVoid());
  if (FAILED(m->MarshalInterface(again.get(), IID_IOrinPicture, nullptr, 0, nullptr, 0))) std::abort();
  std::string record;
  GetMemoryStreamBytes(again.get(), &record);
  if (record.size() > size || record.compare(0, 8, std::string(reinterpret_cast<const char*>(data), 8)) != 0) std::abort();
  return 0;
}
