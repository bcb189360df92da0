# Hardened code generation and linking for the library and the platform code
# linked into it (tests/binary/check-hardening.sh checks the result):
#   - a stack protector for every function with an array or an address-taken
#     local;
#   - glibc's checked variants of string, memory and I/O calls, in optimised
#     builds only: _FORTIFY_SOURCE needs the optimiser's object sizes, and
#     glibc warns and ignores it at -O0;
#   - position-independent code, so the text needs no relocations;
#   - full RELRO: relocations resolved at load time, then the GOT read-only;
#   - a non-executable stack, whatever an object file asks for.
# Format checks (-Wformat -Wformat-security and more) come with orvane_warnings.

# True in the configurations that optimise.
set(ORVANE_OPTIMISED_CONFIG "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

add_library(orvane_hardening INTERFACE)
target_compile_options(orvane_hardening INTERFACE
  -fstack-protector-strong
  # -U first: a toolchain that predefines another level is overridden, not
  # warned about.
  "$<${ORVANE_OPTIMISED_CONFIG}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
target_link_options(orvane_hardening INTERFACE
  "LINKER:-z,relro,-z,now"
  "LINKER:-z,noexecstack")
set_target_properties(orvane_hardening PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)
