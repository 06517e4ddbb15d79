#pragma once
// Symbols of liborinauto that other modules may call.
#if __cplusplus < 202002L
#error "The ORIN headers need C++20: compile with -std=c++20 (CMake: link an Orin:: target, which asks for it)"
#endif
#define ORIN_API __attribute__((visibility("default")))
