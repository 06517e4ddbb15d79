/*
 * Maps status codes to names and readable descriptions. Each lookup tries a fixed table of codes
 * first. For facility-7 failures outside the table it then uses the errno value in the low 16
 * bits, with the system's errno names and texts. When neither applies it falls back to the code's
 * hex form. HResultCodeText joins the name and hex form for messages.
 */
#include "orin/hresult.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orin {

// Reads errno once, and 0 gives E_FAIL, so the caller always gets a failure code.
HRESULT HResultFromLastErrno() {
  int err = errno;
  return err == 0 ? E_FAIL : HResultFromErrno(err);
}

namespace {

// One table row: the code matched bit for bit, its symbolic name and a lowercase description.
struct Known {
  uint32_t code;
  const char* name;
  const char* description;
};

// Every code the runtime and the components define. A facility-7 code not listed here carries
// an errno value and is named and described by the system.
constexpr Known kKnown[] = {
    {0x00000000, "S_OK", "success"},
    {0x00000001, "S_FALSE", "success with a negative answer"},
    {0x80004001, "E_NOTIMPL", "not implemented"},
    {0x80004002, "E_NOINTERFACE", "the object does not support the interface asked for"},
    {0x80004003, "E_POINTER", "a required pointer is null"},
    {0x80004004, "E_ABORT", "the operation was aborted"},
    {0x80004005, "E_FAIL", "the operation failed"},
    {0x8000FFFF, "E_UNEXPECTED", "the operation is not possible in the object's present state"},
    {0x80070005, "E_ACCESSDENIED", "access is denied"},
    {0x80070006, "E_HANDLE", "the handle is not valid"},
    {0x8007000E, "E_OUTOFMEMORY", "not enough memory to complete the operation"},
    {0x80070057, "E_INVALIDARG", "one or more arguments are not valid"},
    {0x80040110, "CLASS_E_NOAGGREGATION", "the class cannot be created as part of an aggregate"},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE", "the component server does not provide this class"},
    {0x80040154, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {0x80040150, "REGDB_E_READREGDB", "the class registry cannot be read"},
    {0x80040151, "REGDB_E_WRITEREGDB", "the class registry cannot be written"},
    {0x80040153, "REGDB_E_INVALIDVALUE", "the class registry holds a value that is not valid"},
    {0x800401F3, "CO_E_CLASSSTRING", "the class name or class identifier is not valid"},
    {0x800401F8, "CO_E_DLLNOTFOUND", "the component server of the class cannot be loaded"},
    {0x800401F9, "CO_E_ERRORINDLL", "the component server of the class is damaged or incomplete"},
    {0x80040200, "CONNECT_E_NOCONNECTION", "there is no connection with that cookie"},
    {0x80040201, "CONNECT_E_ADVISELIMIT", "the connection point takes no more connections"},
    {0x80040202, "CONNECT_E_CANNOTCONNECT", "the sink does not support the event interface"},
    {0x80040203, "CONNECT_E_OVERRIDDEN", "the connection point's interface is overridden"},
    {0x80020001, "DISP_E_UNKNOWNINTERFACE", "unknown interface identifier"},
    {0x80020003, "DISP_E_MEMBERNOTFOUND",
     "the object has no member of that kind (a read-only property written, or a method read)"},
    {0x80020004, "DISP_E_PARAMNOTFOUND", "a required argument is missing, or an argument was given twice"},
    {0x80020005, "DISP_E_TYPEMISMATCH", "an argument has the wrong type"},
    {0x80020006, "DISP_E_UNKNOWNNAME", "the object has no member of that name"},
    {0x80020007, "DISP_E_NONAMEDARGS", "the member does not take arguments by name"},
    {0x80020008, "DISP_E_BADVARTYPE", "a value of a kind that is not valid"},
    {0x80020009, "DISP_E_EXCEPTION", "the member raised an exception"},
    {0x8002000A, "DISP_E_OVERFLOW", "a value is out of range for its type"},
    {0x8002000B, "DISP_E_BADINDEX", "index out of range"},
    {0x8002000C, "DISP_E_UNKNOWNLCID", "unknown locale identifier"},
    {0x8002000D, "DISP_E_ARRAYISLOCKED", "the array is locked"},
    {0x8002000E, "DISP_E_BADPARAMCOUNT", "wrong number of arguments"},
    {0x8002000F, "DISP_E_PARAMNOTOPTIONAL", "an argument that is not optional is missing"},
    {0x80020010, "DISP_E_BADCALLEE", "the callee is not a callable object"},
    {0x80020011, "DISP_E_NOTACOLLECTION", "the object is not a collection"},
    {0x80020012, "DISP_E_DIVBYZERO", "division by zero"},
    {0x8002802B, "TYPE_E_ELEMENTNOTFOUND", "no element of that name or index in the type information"},
    {0x80029C4A, "TYPE_E_CANTLOADLIBRARY", "the type library cannot be loaded"},
    {0x80030001, "STG_E_INVALIDFUNCTION", "the storage cannot do that"},
    {0x80030002, "STG_E_FILENOTFOUND", "the file or stream does not exist"},
    {0x80030005, "STG_E_ACCESSDENIED", "access to the storage is denied"},
    {0x8003001D, "STG_E_WRITEFAULT", "the storage cannot be written"},
    {0x8003001E, "STG_E_READFAULT", "the storage cannot be read"},
    {0x80030050, "STG_E_FILEALREADYEXISTS", "the file is not a compound document, or already exists"},
    {0x80030070, "STG_E_MEDIUMFULL", "the disk is full"},
    {0x800300FB, "STG_E_INVALIDHEADER", "the compound document's header is damaged"},
    {0x800300FC, "STG_E_INVALIDNAME", "the name is not valid in a compound document"},
    // Codes of the components whose numbers are not errno values.
    {0x800703E9, "VARIANT_E_TOODEEP", "values are nested deeper than the variant stream allows"},
    {0x80070015, "ORIN_E_NODISPLAY", "no display is available for the window graphics"},
    {0x80070023, "ORIN_E_OWNPOINTERLOCK", "the calling thread itself holds a pointer lock on the picture"},
    {0x800A1399, "REGEXP_E_SYNTAX", "syntax error in the regular expression"},
    {0x800A001C, "REGEXP_E_MATCHLIMIT", "the regular expression backtracked past the engine's limits"},
    {0x88770168, "kPeerConnectionLost", "the connection to the session is lost"},
    {0x88770501, "kPeerHostClosed", "the host closed the connection"},
    {0x88770502, "kPeerTimedOut", "the host stopped answering (timed out)"},
    {0x88770503, "kPeerKeyRefused", "the key was refused: host and member must be given the same ORIN_PEER_KEY"},
    {0x88770504, "kPeerKeyRequired", "listening beyond the loopback address needs a session key (ORIN_PEER_KEY)"},
    {0x88770505, "kPeerKeyFile", "the key file (ORIN_PEER_KEY_FILE) cannot be read or is empty"},
    {0x88770506, "kPeerFrameTooLarge", "a frame larger than the cap (ORIN_PEER_MAX_FRAME) came in"},
    {0x88770507, "kPeerBadFrame", "a malformed or unauthenticated frame came in"},
    {0x88770508, "kPeerNoSession", "the host has no session of that name"},
    {0x88770509, "kPeerSessionFull", "the session is full"},
    {0x8877050A, "kPeerFlooded", "a member sent more than could be taken in; it was disconnected"},
    {0x8877050B, "kPeerBacklog", "a member did not read what was sent to it; it was disconnected"},
    {0x8877050C, "kPeerHostEnded", "the host ended the session"},
    {0x8877050D, "kPeerKeyWeak", "the session key is too weak to listen beyond the loopback address"},
    {0x88770601, "kShDictTooLarge", "the value is too large for any message of the session; it was not shared"},
    {0x88770602, "kShDictSnapshotFailed", "the host could not send its copy of the dictionary to the joining member"},
};

// Linear scan comparing unsigned bits, so negative HRESULT values match their 0x8... rows; returns
// null when absent.
const Known* Find(HRESULT hr) {
  for (const Known& k : kKnown)
    if (k.code == static_cast<uint32_t>(hr)) return &k;
  return nullptr;
}

// The errno value a facility-7 failure carries, or 0.
int ErrnoOf(HRESULT hr) {
  const uint32_t c = static_cast<uint32_t>(hr);
  // Needs both the failure bit and facility 7: 0x80070002 gives 2, while 0x00070002 and 0x80040002
  // give 0.
  return (c & 0xFFFF0000u) == 0x80070000u ? static_cast<int>(c & 0xFFFFu) : 0;
}

std::string Hex(HRESULT hr) {
  char buf[16];
  // %08X pads to eight digits, so 1 becomes "0x00000001"; that is 10 characters plus the
  // terminator.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace

std::string HResultName(HRESULT hr) {
  // The table is checked first, so facility-7 codes it lists, such as 0x80070057 as E_INVALIDARG,
  // keep their own names instead of the errno name.
  if (const Known* k = Find(hr)) return k->name;
  if (int err = ErrnoOf(hr)) {
    // strerrorname_np returns null for numbers without a name, and the hex form is used then.
    if (const char* name = strerrorname_np(err)) return name;
  }
  // A code with no name comes back as its hex form: 0x80041234 gives "0x80041234".
  return Hex(hr);
}

std::string HResultDescription(HRESULT hr) {
  if (const Known* k = Find(hr)) return k->description;
  if (int err = ErrnoOf(hr)) {
    // For a facility-7 code not in the table, such as 0x80070002, this is the system's text for
    // errno 2.
    if (const char* text = strerrordesc_np(err)) return text;
  }
  // Success codes not in the table, such as 0x00000002, read as "success"; unknown failures get
  // the generic text.
  if (SUCCEEDED(hr)) return "success";
  return "an error without a description";
}

std::string HResultCodeText(HRESULT hr) {
  std::string name = HResultName(hr), hex = Hex(hr);
  // HResultName returns the hex form exactly when no name was found, so this comparison avoids
  // printing it twice: E_FAIL gives "E_FAIL, 0x80004005" and 0x80041234 gives just "0x80041234".
  return name == hex ? hex : name + ", " + hex;
}

}  // namespace orin
