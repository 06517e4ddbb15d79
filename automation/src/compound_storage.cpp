// Compound documents (OLE2 structured storage) with one named stream, through libgsf.
//
// Writing: the stream is a memory stream; Commit (and the last release, when changes are still
// unwritten) lays the document out in memory with libgsf and writes it as a new version of the
// target (orin/replacing_file.h: a nameless file in the target's folder, synced, then renamed
// over the target, the folder synced). A failed write therefore never leaves a half-written
// document or a temporary file, and an existing file keeps its old contents until a write
// succeeds.
// Reading: the named stream is read whole into a read-only memory stream; the file is closed
// before the call returns.
#include <fcntl.h>
#include <glib.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>

#include "orin/debug_output.h"
#include "orin/dispatch.h"
#include "orin/replacing_file.h"
#include "orin/storage.h"
#include "stream_internal.h"

namespace orin {
namespace {

// libgsf reports damaged documents through GLib's log as well as by failing; those messages go
// to the diagnostic output (silent unless enabled), not to the program's standard error.
void ForwardGsfLog(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  OutputDebugStringF("%s: %s\n", domain ? domain : "libgsf", message ? message : "");
}

void InitGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
    for (const char* domain : {"libgsf", "libgsf:msole"}) g_log_set_handler(domain, levels, ForwardGsfLog, nullptr);
  });
}

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

HRESULT FromErrno(int err, bool opening) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return opening ? STG_E_FILENOTFOUND : HResultFromErrno(err);
    case EACCES:
    case EPERM:
    case EROFS: return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT: return STG_E_MEDIUMFULL;
    case 0: return E_FAIL;
    default: return HResultFromErrno(err);
  }
}

// Stream names of compound documents: 1 to 31 UTF-16 units, none of / \ : !
HRESULT NameToUtf8(std::u16string_view name, std::string* out) {
  if (name.empty() || name.size() > 31) return STG_E_INVALIDNAME;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) return STG_E_INVALIDNAME;
  glong written = 0;
  gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(name.data()),
                                static_cast<glong>(name.size()), nullptr, &written, nullptr);
  if (!utf8) return STG_E_INVALIDNAME;  // unpaired surrogate
  out->assign(utf8, static_cast<size_t>(written));
  g_free(utf8);
  return S_OK;
}

bool NameMatches(const char* utf8, std::u16string_view wanted) {
  if (!utf8) return false;
  glong units = 0;
  gunichar2* u16 = g_utf8_to_utf16(utf8, -1, nullptr, &units, nullptr);
  if (!u16) return false;
  bool same = NamesEqualIgnoreCase(std::u16string_view(reinterpret_cast<const char16_t*>(u16),
                                                       static_cast<size_t>(units)),
                                   wanted);
  g_free(u16);
  return same;
}

// Lays out a document with one stream and puts it at `path` (see the top of the file).
HRESULT WriteDocument(const std::string& path, const std::string& streamName, const std::vector<uint8_t>& bytes) {
  InitGsf();
  GPtr<GsfOutput> sink(gsf_output_memory_new());
  if (!sink) return E_OUTOFMEMORY;
  GPtr<GsfOutfile> doc(gsf_outfile_msole_new(sink.get()));
  if (!doc) return E_OUTOFMEMORY;
  GPtr<GsfOutput> child(gsf_outfile_new_child(doc.get(), streamName.c_str(), FALSE));
  if (!child) return STG_E_WRITEFAULT;
  static const uint8_t kNothing = 0;
  bool ok = gsf_output_write(child.get(), bytes.size(), bytes.empty() ? &kNothing : bytes.data());
  ok = gsf_output_close(child.get()) && ok;
  ok = gsf_output_close(GSF_OUTPUT(doc.get())) && ok;
  if (!gsf_output_is_closed(sink.get())) ok = gsf_output_close(sink.get()) && ok;
  if (!ok) return STG_E_WRITEFAULT;
  const guint8* image = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
  gsf_off_t size = gsf_output_size(sink.get());
  if (!image || size <= 0) return STG_E_WRITEFAULT;

  ReplacingFile file;
  int err = file.Open(path);
  if (!err) err = file.Write(image, static_cast<size_t>(size));
  if (!err) err = file.Commit();
  if (err == ENOSPC) return STG_E_MEDIUMFULL;
  if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) return STG_E_ACCESSDENIED;
  return err ? FromErrno(err, false) : S_OK;
}

}  // namespace

HRESULT CreateCompoundFileStream(const std::string& path, std::u16string_view streamName, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (path.empty()) return STG_E_INVALIDNAME;
  std::string name;
  HRESULT hr = NameToUtf8(streamName, &name);
  if (FAILED(hr)) return hr;
  // Find out now, not at the final release, whether the folder takes new files.
  {
    ReplacingFile probe;  // nameless, so it leaves nothing even when the process dies here
    int err = probe.Open(path);
    if (err == EISDIR) return STG_E_ACCESSDENIED;
    if (err) return FromErrno(err, false);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;

  std::shared_ptr<detail::MemoryData> data(new (std::nothrow) detail::MemoryData);
  if (!data) return E_OUTOFMEMORY;
  try {
    // Also runs from a destructor (the final release), so nothing may escape it.
    data->commit = [path, name](const std::vector<uint8_t>& bytes) noexcept -> HRESULT {
      try {
        return WriteDocument(path, name, bytes);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      } catch (...) {
        return E_FAIL;
      }
    };
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  data->dirty = true;  // even a stream left empty makes the document
  return detail::CreateMemoryStreamOn(std::move(data), out);
}

HRESULT OpenCompoundFileStream(const std::string& path, std::u16string_view streamName, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string name;
  HRESULT hr = NameToUtf8(streamName, &name);
  if (FAILED(hr)) return hr;
  InitGsf();

  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FromErrno(errno, true);
  // Opened here first for a precise error; libgsf then opens the file for itself.
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return STG_E_FILENOTFOUND;
  if (st.st_size < 512) return STG_E_INVALIDHEADER;  // shorter than the header of any document
  GPtr<GsfInput> input(gsf_input_stdio_new(path.c_str(), nullptr));
  if (!input) return STG_E_READFAULT;
  GError* err = nullptr;
  GPtr<GsfInfile> doc(gsf_infile_msole_new(input.get(), &err));
  if (err) g_error_free(err);
  if (!doc) return STG_E_INVALIDHEADER;

  // Element names compare without regard to case, as in every structured-storage reader.
  GPtr<GsfInput> child;
  int n = gsf_infile_num_children(doc.get());
  for (int i = 0; i < n && !child; ++i) {
    if (!NameMatches(gsf_infile_name_by_index(doc.get(), i), streamName)) continue;
    GPtr<GsfInput> c(gsf_infile_child_by_index(doc.get(), i));
    if (c && !(GSF_IS_INFILE(c.get()) && gsf_infile_num_children(GSF_INFILE(c.get())) >= 0)) child = std::move(c);
  }
  if (!child) return STG_E_FILENOTFOUND;

  std::shared_ptr<detail::MemoryData> data(new (std::nothrow) detail::MemoryData);
  if (!data) return E_OUTOFMEMORY;
  gsf_off_t size = gsf_input_size(child.get());
  if (size < 0) return STG_E_READFAULT;
  // The size comes from the file; the bytes are taken as they really arrive, so a bogus size
  // fails on reading instead of on a huge allocation.
  constexpr gsf_off_t kChunk = 64 * 1024;
  try {
    data->bytes.reserve(static_cast<size_t>(std::min<gsf_off_t>(size, 16 * kChunk)));
    for (gsf_off_t done = 0; done < size;) {
      size_t want = static_cast<size_t>(std::min(kChunk, size - done));
      const guint8* p = gsf_input_read(child.get(), want, nullptr);
      if (!p) return STG_E_READFAULT;
      data->bytes.insert(data->bytes.end(), p, p + want);
      done += static_cast<gsf_off_t>(want);
    }
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  data->readOnly = true;
  return detail::CreateMemoryStreamOn(std::move(data), out);
}

}  // namespace orin
