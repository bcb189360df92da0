# orvane_warnings: the warnings for everything the project compiles itself,
# errors with ORVANE_WERROR. Included by the top project and by the emulated
# platform's (platform/emulated), so the stand-in compiles under one list
# wherever it is built. No -Wpedantic: it rejects syslog's %m, which the
# failure line relies on. A flags target, not a component: it carries no code.
add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wformat=2
  -Wformat-security -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>
  $<$<BOOL:${ORVANE_WERROR}>:-Werror>)
