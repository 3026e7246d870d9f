#pragma once
// DARVOLUNE_API marks what the shared library exports: the library is built with hidden
// symbols, and only the declarations of the public headers carry this mark.
#if defined(__GNUC__) || defined(__clang__)
#define DARVOLUNE_API __attribute__((visibility("default")))
#else
#define DARVOLUNE_API
#endif
