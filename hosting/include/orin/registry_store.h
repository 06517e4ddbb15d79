#pragma once
// The registry file: its text form (see registry_store.cpp for the format), reading, and
// read-modify-write updates that are atomic on disk and serialised between processes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include "orin/export.h"
#include "orin/hresult.h"
#include "orin/registry_key.h"

namespace orin {

// Files larger than this are refused as damaged rather than read into memory.
constexpr size_t kMaxRegistryFileSize = 64u << 20;

// Adds the keys and values of `text` to `tree` (the unnamed top key). A malformed line gives
// REGDB_E_READREGDB and "line N: what is wrong" in *error (when error is not null); `tree`
// may then hold part of the text.
ORIN_API HRESULT ParseRegistryText(std::string_view text, RegistryKey* tree, std::string* error);
// The text form of `tree`; ParseRegistryText reads it back to the same tree.
ORIN_API std::string FormatRegistryText(const RegistryKey& tree);

// Reads the file at `path` into `tree`. A missing file is an empty registry (S_FALSE).
// Unreadable or damaged: REGDB_E_READREGDB.
ORIN_API HRESULT ReadRegistryFile(const std::string& path, RegistryKey* tree, std::string* error);

// Reads the file under an exclusive advisory lock (flock on "<path>.lock"), lets `change`
// edit the tree and writes the result to a new file in the same folder, synced, then renamed
// over the old one. A failing `change` leaves the file alone and its code is returned; so is
// a damaged file (REGDB_E_READREGDB). When the tree comes out unchanged nothing is written.
// Missing folders are created. Any failure to lock or write: REGDB_E_WRITEREGDB.
ORIN_API HRESULT UpdateRegistryFile(const std::string& path,
                                    const std::function<HRESULT(RegistryKey& tree)>& change,
                                    std::string* error);

// The current contents of the registry file in use (RegistryFilePath()), shared read-only.
// The parsed tree is kept and read again only when the file changes.
ORIN_API HRESULT RegistrySnapshot(std::shared_ptr<const RegistryKey>* out, std::string* error);

// Counts this process's writes to the registry file, so a cache of answers read from it can
// tell that it is out of date without looking at the file.
ORIN_API uint64_t RegistryWriteCount();

}  // namespace orin
