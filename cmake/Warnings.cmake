# orvane_warnings: the warnings for everything the project compiles itself,
# errors with ORVANE_WERROR. Included by the top project and by the emulated
# platform's (platform/emulated), so the stand-in compiles under one list
# wherever it is built. No -Wpedantic: it rejects syslog's %m, which the
# failure line relies on. A flags target, not a component: it carries no code.
# ORVANE_WARNING_FLAGS is the list itself, for a compile that no target
# carries (the sandbox launcher, built for the build machine in a cross build).
set(ORVANE_WARNING_FLAGS
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wformat=2
  -Wformat-security -Wnon-virtual-dtor -Wold-style-cast -Wcast-align)
add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE ${ORVANE_WARNING_FLAGS}
  $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>
  $<$<BOOL:${ORVANE_WERROR}>:-Werror>)
