#pragma once
// The position of an enumerator over a fixed list, with the Skip and Reset every such
// enumerator shares: Skip stops at the end and reports S_FALSE when fewer items were left.
#include <cstddef>
#include <cstdint>
#include "orin/hresult.h"

namespace orin {

struct ListPosition {
  size_t at = 0;

  HRESULT skip(uint32_t n, size_t size) {
    size_t left = size - at;
    if (n > left) {
      at = size;
      return S_FALSE;
    }
    at += n;
    return S_OK;
  }
  HRESULT reset() {
    at = 0;
    return S_OK;
  }
};

}  // namespace orin
