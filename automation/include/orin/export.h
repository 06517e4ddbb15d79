#pragma once
// Symbols of liborinauto that other modules may call.
#define ORIN_API __attribute__((visibility("default")))
