#pragma once
// The POSIX per-call locale (newlocale, strtod_l) on the C runtime's own
// locale objects, for sources that convert numbers in the "C" locale whatever
// the process's locale is.

#include <locale.h>
#include <stdlib.h>

using locale_t = _locale_t;

#ifndef LC_ALL_MASK
#define LC_ALL_MASK LC_ALL
#endif

inline locale_t newlocale(int /*mask*/, const char* name, locale_t /*base*/) {
  return ::_create_locale(LC_ALL, name);
}

inline double strtod_l(const char* text, char** end, locale_t locale) {
  return ::_strtod_l(text, end, locale);
}
