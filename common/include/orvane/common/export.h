// Visibility of the library's interface.
//
// The library is compiled with hidden visibility; only declarations marked
// ORVANE_EXPORT are part of its dynamic interface (a linker version script
// enforces the same set).
#ifndef ORVANE_COMMON_EXPORT_H_
#define ORVANE_COMMON_EXPORT_H_

#define ORVANE_EXPORT __attribute__((visibility("default")))

#endif  // ORVANE_COMMON_EXPORT_H_
