// Uses the installed libraries as any program would: creates a dictionary, fills it, saves and
// loads it, and loads and scales a JPEG, with every object made through the class registry.
//   consumer FOLDER   (a scratch folder for the files it writes)
#include <cstdio>
#include <string>

#include "orin/bstr.h"
#include "orin/orincore.h"
#include "orin/orindict.h"
#include "orin/registry.h"
#include "orin/variant.h"

namespace {

// Counts every failed Check and Expect. The run goes on past a failure so that later steps still
// report, and main returns 1 if any failed.
int failures = 0;

// Returns true on success. On failure it prints the code's name with the registry's error text,
// counts the failure and returns false, so a caller can stop where going on would use a null
// object.
bool Check(orin::HRESULT hr, const char* what) {
  if (orin::SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "consumer: %s failed: %s %s\n", what, orin::HResultName(hr).c_str(),
               orin::RegistryErrorText().c_str());
  ++failures;
  return false;
}

// Used for checks on values, which have no HRESULT to report.
void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "consumer: %s\n", what);
  ++failures;
}

// The Bstr is a temporary that lives to the end of the full expression, so the pointer from get()
// stays valid for the Store or Load call it is passed to.
orin::Bstr Text(const std::string& s) { return orin::Bstr(orin::Utf8ToUtf16(s)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];

  orin::ComPtr<orin::IOrinDictionary> d;
  // Only a failed creation ends the run early, because every later call on d would go through a
  // null pointer.
  if (!Check(orin::CreateObject(u"ORINDICT.OrinDictionary", &d), "creating ORINDICT.OrinDictionary")) return 1;
  int32_t index = 0;
  Check(d->Add(orin::Var::Utf8("beach.jpg"), orin::Var::Utf8("photos/beach"), &index), "Add");
  Check(d->Add(orin::Var::I4(42), orin::Var::Utf8("answer"), &index), "Add");
  const std::string file = folder + "/items.dict";
  Check(d->Store(Text(file).get()), "Store");

  orin::ComPtr<orin::IOrinDictionary> loaded;
  Check(orin::CreateObject(u"ORINDICT.OrinDictionary", &loaded), "creating a second dictionary");
  Check(loaded->Load(Text(file).get()), "Load");
  int32_t count = 0;
  Check(loaded->get_Count(&count), "Count");
  Expect(count == 2, "the loaded dictionary does not hold the two items");
  orin::Var answer;
  Check(loaded->get_Item(orin::Var::Utf8("answer"), answer.out()), "Item");
  // The item looked up by "answer" must come back through the file as a VT_I4 holding 42, so the
  // type must survive Store and Load as well as the value.
  Expect(answer.vt == orin::VT_I4 && answer.lVal == 42, "the loaded item 'answer' is not 42");

  // A JPEG written and read back through OrinPicture, then scaled.
  orin::ComPtr<orin::IOrinPicture> picture;
  if (!Check(orin::CreateObject(u"ORINCORE.OrinPicture", &picture), "creating ORINCORE.OrinPicture")) return 1;
  Check(picture->put_WidthPixels(64), "WidthPixels");
  Check(picture->put_HeightPixels(48), "HeightPixels");
  // Only the size is checked after the round trip; this pixel is never read back.
  Check(picture->put_Pixel(10, 10, 0x0000FF), "Pixel");
  const std::string jpeg = folder + "/picture.jpg";
  Check(picture->Store(Text(jpeg).get()), "Store as JPEG");
  orin::ComPtr<orin::IOrinPicture> photo;
  Check(orin::CreateObject(u"ORINCORE.OrinPicture", &photo), "creating a second picture");
  Check(photo->Load(Text(jpeg).get()), "Load JPEG");
  // 16 x 12 is a quarter of 64 x 48 on each side, so the proportions stay the same.
  Check(photo->ScaleTo(16, 12), "ScaleTo");
  int16_t w = 0, h = 0;
  Check(photo->get_WidthPixels(&w), "WidthPixels");
  Check(photo->get_HeightPixels(&h), "HeightPixels");
  Expect(w == 16 && h == 12, "the scaled picture is not 16 x 12");

  // Any counted failure gives exit code 1, and the summary line is printed only on full success.
  if (failures) return 1;
  std::printf("consumer: dictionary of %d items saved and loaded; JPEG loaded and scaled to %dx%d\n", count, w, h);
  return 0;
}
