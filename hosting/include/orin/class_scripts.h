/*
 * Holds the registration script text of each of the seven component classes, built at compile time
 * by one macro that pastes adjacent string literals, so every argument must be a literal. Each
 * script registers a versioned ProgID (name plus ".1") and a version-independent ProgID, both
 * naming the class identifier. The version-independent one also carries CurVer, which
 * CLSIDFromProgID follows when a CLSID entry is missing. Under CLSID it writes the class key with
 * both ProgIDs, InprocServer32 with the threading model, and the type library. %MODULE% stays
 * literal here and is replaced only when the script runs.
 */
#pragma once
// The registration script of each component class, in the registration-script language of the
// class registry. %MODULE% is replaced by the full path of the module at registration. Every
// class registers the same shape of keys, so one template makes all seven.

// LIB.CLASS.1 and LIB.CLASS name the class; CLSID\{clsid} points back at them and at the module.
#define ORIN_CLASS_SCRIPT(LIB, CLASS, CLSID, THREADING, LIBID)          \
  "HKCR\n"                                                              \
  "{\n"                                                                 \
  "\t" LIB "." CLASS ".1 = s '" CLASS " Class'\n"                       \
  "\t{\n"                                                              \
  "\t\tCLSID = s '" CLSID "'\n"                                        \
  "\t}\n"                                                              \
  "\t" LIB "." CLASS " = s '" CLASS " Class'\n"                         \
  "\t{\n"                                                              \
  "\t\tCLSID = s '" CLSID "'\n"                                        \
  "\t\tCurVer = s '" LIB "." CLASS ".1'\n"                             \
  "\t}\n"                                                              \
  "\tNoRemove CLSID\n"                                                 \
  "\t{\n"                                                              \
  "\t\tForceRemove " CLSID " = s '" CLASS " Class'\n"                  \
  "\t\t{\n"                                                           \
  "\t\t\tProgID = s '" LIB "." CLASS ".1'\n"                           \
  "\t\t\tVersionIndependentProgID = s '" LIB "." CLASS "'\n"           \
  "\t\t\tForceRemove 'Programmable'\n"                                 \
  "\t\t\tInprocServer32 = s '%MODULE%'\n"                              \
  "\t\t\t{\n"                                                        \
  "\t\t\t\tval ThreadingModel = s '" THREADING "'\n"                   \
  "\t\t\t}\n"                                                        \
  "\t\t\t'TypeLib' = s '" LIBID "'\n"                                  \
  "\t\t}\n"                                                           \
  "\t}\n"                                                              \
  "}\n"

namespace orin {

// The three ORINCORE classes share one type-library identifier. Every class identifier must differ
// from the others, because ForceRemove deletes an existing CLSID key with its whole subtree when
// registering.
inline constexpr const char* kScriptOrinBuffer =
    ORIN_CLASS_SCRIPT("ORINCORE", "OrinBuffer", "{63AF9775-A9C3-463D-8F98-A6A8B176C467}", "Both", "{6728F61B-F00C-45B4-9FC6-F051C8467888}");
inline constexpr const char* kScriptOrinPicture =
    ORIN_CLASS_SCRIPT("ORINCORE", "OrinPicture", "{23A8806A-31CE-4DAD-B44A-A3AE752AC5E9}", "Both", "{6728F61B-F00C-45B4-9FC6-F051C8467888}");
inline constexpr const char* kScriptOrinJPEG =
    ORIN_CLASS_SCRIPT("ORINCORE", "OrinJPEG", "{F9D0415F-B7DE-49D4-924E-9B4BE59A3AA3}", "Both", "{6728F61B-F00C-45B4-9FC6-F051C8467888}");
// The ORINDICT classes use a second type-library identifier. "ORINDICT.OrinDictionary", which the
// dictionary fuzz target creates, is this script's version-independent ProgID.
inline constexpr const char* kScriptOrinDictionary =
    ORIN_CLASS_SCRIPT("ORINDICT", "OrinDictionary", "{47DF2B5F-F71D-4391-AD86-6EC441E47B16}", "Both", "{046C1F0F-28FD-4BC0-A25F-B07DE1F03134}");
// Unlike most classes here, OrinShDict registers ThreadingModel "Free" instead of "Both".
inline constexpr const char* kScriptOrinShDict =
    ORIN_CLASS_SCRIPT("ORINDICT", "OrinShDict", "{470AAC89-73BE-4650-A96B-028F5DA375C4}", "Free", "{046C1F0F-28FD-4BC0-A25F-B07DE1F03134}");
inline constexpr const char* kScriptOrinMbvVariant =
    ORIN_CLASS_SCRIPT("ORINDICT", "OrinMbvVariant", "{F58A482F-4985-498B-A43D-96526B7190D9}", "Both", "{046C1F0F-28FD-4BC0-A25F-B07DE1F03134}");
// OrinDirectPlay is the only ORINPEER class here, with its own type library and "Free" threading.
inline constexpr const char* kScriptOrinDirectPlay =
    ORIN_CLASS_SCRIPT("ORINPEER", "OrinDirectPlay", "{5776FBA9-E615-4283-B2CD-A4A0A545BB4F}", "Free", "{44889E4B-D28B-4BDE-95CD-41EF153DCD87}");

}  // namespace orin
