// The handle table: handle values are multiples of 4 counted upwards and skipped while in use,
// so a stale handle finds nothing for a very long time instead of someone else's object.
#include "orin/handle.h"

#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include "kernel_object.h"
#include "orin/last_error.h"

namespace orin {
namespace detail {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uint32_t, std::shared_ptr<KernelObject>> objects;
  uint32_t next = 4;
};

HandleTable& Table() {
  static auto* table = new HandleTable;  // outlives every thread
  return *table;
}

uint32_t ValueOf(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

bool IsTableValue(HANDLE h) {
  auto raw = reinterpret_cast<uintptr_t>(h);
  return raw != 0 && raw <= 0x7FFFFFFCu && raw % 4 == 0;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  uint32_t value;
  do {
    value = table.next;
    // Stay positive as a 32-bit signed value, so the handle survives HandleToLong.
    table.next = value >= 0x7FFFFFFCu ? 4 : value + 4;
  } while (table.objects.count(value));
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  if (IsTableValue(h)) {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(ValueOf(h));
    if (it != table.objects.end()) return it->second;
  }
  SetLastError(EBADF);
  return nullptr;
}

}  // namespace detail

bool CloseHandle(HANDLE h) {
  std::shared_ptr<detail::KernelObject> doomed;  // let go outside the table lock
  if (detail::IsTableValue(h)) {
    detail::HandleTable& table = detail::Table();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(detail::ValueOf(h));
    if (it != table.objects.end()) {
      doomed = std::move(it->second);
      table.objects.erase(it);
    }
  }
  if (!doomed) {
    SetLastError(EBADF);
    return false;
  }
  return true;
}

HANDLE DuplicateHandle(HANDLE h) {
  auto object = detail::LookupHandle(h);
  return object ? detail::InsertHandle(std::move(object)) : nullptr;
}

}  // namespace orin
