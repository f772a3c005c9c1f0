# Runs the real binary where its window cannot open: no X display, an X display nobody serves,
# a Wayland compositor that is not there, a platform Qt does not know. Each start must end with
# "Startup failed: ..." and status 1, not with Qt's abort, and must write nothing.
set(home "${CMAKE_CURRENT_BINARY_DIR}/startup-failure-home")
file(REMOVE_RECURSE "${home}")
file(MAKE_DIRECTORY "${home}/run")
set(ENV{HOME} "${home}")
set(ENV{XDG_CONFIG_HOME} "${home}/config")
set(ENV{XDG_DATA_HOME} "${home}/data")
set(ENV{XDG_CACHE_HOME} "${home}/cache")
set(ENV{XDG_RUNTIME_DIR} "${home}/run")
unset(ENV{DBUS_SESSION_BUS_ADDRESS})
unset(ENV{XDG_SESSION_TYPE})

set(PROGRAM "${TALVIX}")
include(${CMAKE_CURRENT_LIST_DIR}/expect_run.cmake)

set(failed "\\[ERROR\\] talvix\\.main: Startup failed: ")
# NAME | QT_QPA_PLATFORM | DISPLAY | WAYLAND_DISPLAY ("-" leaves the variable unset)
set(cases
    "no-display|-|-|-"
    "dead-x-display|xcb|:97|-"
    "dead-wayland-socket|wayland|-|no-such-compositor"
    "unknown-platform|no-such-platform|-|-")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  set(index 1)
  foreach(variable QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY)
    list(GET fields ${index} value)
    if(value STREQUAL "-")
      unset(ENV{${variable}})
    else()
      set(ENV{${variable}} "${value}")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  expect_run(${name} 1 "^$" "${failed}")
endforeach()

# A Wayland session with XWayland: the widget is an X11 window there, so only the X display
# counts (the dead compositor is never tried).
unset(ENV{QT_QPA_PLATFORM})
set(ENV{DISPLAY} ":97")
set(ENV{WAYLAND_DISPLAY} "no-such-compositor")
expect_run(wayland-session-uses-xwayland 1 "^$" "${failed}cannot open the X display ':97'\n")

file(GLOB_RECURSE written "${home}/config/*" "${home}/data/*")
if(written)
  message(FATAL_ERROR "a start that failed wrote files: ${written}")
endif()
