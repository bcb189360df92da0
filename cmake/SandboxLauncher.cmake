# Programs that must start inside the sandbox (the appliance build's tests,
# the demo, the benchmark): the launcher (tests/support/sandbox/launcher.cc,
# built in tests/support/) makes it, installs libraries into it, then runs the
# program there.

# The launcher. A cross build makes it with the build machine's compiler.
if(CMAKE_CROSSCOMPILING)
  set(ORVANE_SANDBOX_LAUNCHER "${PROJECT_BINARY_DIR}/tests/support/orvane_sandbox_launcher")
else()
  set(ORVANE_SANDBOX_LAUNCHER "$<TARGET_FILE:orvane_sandbox_launcher>")
endif()

# orvane_launch_command(OUT): in OUT the launcher's command up to the program
# it runs, installing the appliance's platform libraries (and, for a target
# that is not the build machine, jsoncpp) where the appliance keeps them.
function(orvane_launch_command out)
  set(command ${ORVANE_SANDBOX_LAUNCHER})
  # By target, not by the path found: a test of a folder made before the
  # platform's (identity/) is registered before the libraries are found.
  foreach(name IN LISTS ORVANE_PLATFORM_LIBRARIES)
    string(MAKE_C_IDENTIFIER "orvane_platform_${name}" target)
    list(APPEND command --lib "$<TARGET_FILE:${target}>")
  endforeach()
  if(CMAKE_CROSSCOMPILING AND TARGET jsoncpp_lib)
    list(APPEND command --lib $<TARGET_SONAME_FILE:jsoncpp_lib>)
  endif()
  set(${out} ${command} -- PARENT_SCOPE)
endfunction()

# orvane_register_test(NAME TARGET): the test NAME runs the test binary
# TARGET. With ORVANE_PLATFORM=appliance the launcher runs it, in a sandbox
# that has the platform's libraries where the loader finds them through the
# library's RUNPATH and nowhere else: no LD_LIBRARY_PATH, also not the
# emulator's (what that served, jsoncpp, the launcher installs beside them).
function(orvane_register_test name target)
  if(NOT ORVANE_PLATFORM STREQUAL "appliance")
    add_test(NAME ${name} COMMAND ${target})
    return()
  endif()
  orvane_launch_command(command)
  set(emulator "")
  set(option_e OFF)
  foreach(arg IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    if(arg STREQUAL "-E")
      set(option_e ON)
      continue()
    endif()
    if(option_e AND NOT arg MATCHES "^LD_LIBRARY_PATH=")
      list(APPEND emulator -E)
    endif()
    if(NOT (option_e AND arg MATCHES "^LD_LIBRARY_PATH="))
      list(APPEND emulator "${arg}")
    endif()
    set(option_e OFF)
  endforeach()
  add_test(NAME ${name} COMMAND ${command} ${emulator} $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
