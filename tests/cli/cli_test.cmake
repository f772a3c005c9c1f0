# Runs the real binary with the command lines a user types, in an empty home, and checks
# statuses, output and that nothing was written.
set(home "${CMAKE_CURRENT_BINARY_DIR}/cli-home")
file(REMOVE_RECURSE "${home}")
file(MAKE_DIRECTORY "${home}")
set(ENV{HOME} "${home}")
set(ENV{XDG_CONFIG_HOME} "${home}/config")
set(ENV{XDG_DATA_HOME} "${home}/data")
set(ENV{XDG_CACHE_HOME} "${home}/cache")
set(ENV{QT_QPA_PLATFORM} offscreen)

set(PROGRAM "${TALVIX}")
include(${CMAKE_CURRENT_LIST_DIR}/expect_run.cmake)

expect_run(version 0 "^talvix 0\\.3\\.2\n$" "^$" --version)
expect_run(help 0 "usage: talvix.*--verbose, -v +Enable DEBUG logging" "^$" --help)
expect_run(short-help 0 "usage: talvix" "^$" -h)
expect_run(bogus 2 "^$" "^usage: talvix.*\ntalvix: error: unrecognized arguments: --bogus" --bogus)

# ggml's OpenMP threads spin only briefly at their barriers and are no more than the cores: the
# program starts itself again with those settings, which libgomp reports when it loads, keeping
# what the user chose themselves; with both chosen it does not start again.
set(ENV{OMP_DISPLAY_ENV} VERBOSE)
expect_run(short-openmp-spin 0 "^talvix 0"
           "GOMP_SPINCOUNT = '300000'.*OMP_THREAD_LIMIT = '[1-8]'.*GOMP_SPINCOUNT = '10000'" --version)
set(ENV{GOMP_SPINCOUNT} 5)
execute_process(COMMAND "${TALVIX}" --version ERROR_VARIABLE err TIMEOUT 30)
string(REGEX MATCHALL "GOMP_SPINCOUNT = '[0-9]+'" spins "${err}")
if(NOT spins STREQUAL "GOMP_SPINCOUNT = '5';GOMP_SPINCOUNT = '5'" OR NOT err MATCHES "OMP_THREAD_LIMIT = '[1-8]'")
  message(FATAL_ERROR "own-openmp-spin: the user's spin count was not kept, or no thread limit: ${err}")
endif()
set(ENV{OMP_THREAD_LIMIT} 3)
execute_process(COMMAND "${TALVIX}" --version ERROR_VARIABLE err TIMEOUT 30)
string(REGEX MATCHALL "OMP_THREAD_LIMIT = '[0-9]+'" limits "${err}")
if(NOT limits STREQUAL "OMP_THREAD_LIMIT = '3'")
  message(FATAL_ERROR "own-openmp-settings: started again although the user chose everything: ${err}")
endif()
unset(ENV{OMP_THREAD_LIMIT})
unset(ENV{GOMP_SPINCOUNT})
unset(ENV{OMP_DISPLAY_ENV})

file(GLOB_RECURSE written "${home}/*")
if(written)
  message(FATAL_ERROR "--version/--help wrote files: ${written}")
endif()


# Start at login from the command line: the XDG autostart entry is written, then removed.
set(entry "${home}/config/autostart/talvix.desktop")
expect_run(autostart-on 0 "^$" "\\[INFO\\] talvix.main: Start at login on: ${entry}" --autostart on)
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "--autostart on wrote no ${entry}")
endif()
expect_run(autostart-off 0 "^$" "Start at login off" --autostart off)
if(EXISTS "${entry}")
  message(FATAL_ERROR "--autostart off left ${entry}")
endif()
expect_run(autostart-bad 2 "^$" "talvix: error: argument --autostart: expected 'on' or 'off'" --autostart maybe)

# A start while Talvix runs only hands its request over the session's socket and ends, which
# needs no display: `talvix --settings` works from a terminal without one (over ssh, say). The
# running Talvix draws off screen here; the later starts have no display at all.
file(MAKE_DIRECTORY "${home}/run")
file(CHMOD "${home}/run" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{XDG_RUNTIME_DIR} "${home}/run")
set(ENV{HUGGINGFACE_HUB_CACHE} "${home}/hub")
set(ENV{HF_ENDPOINT} "http://127.0.0.1:9")
set(ENV{TALVIX_UPDATE_SERVER} "http://127.0.0.1:9")
execute_process(
  COMMAND sh -c [=[
    "$0" & running=$!
    while [ ! -S "$XDG_RUNTIME_DIR/talvix.socket" ] && kill -0 $running 2>/dev/null; do sleep 0.1; done
    for request in --settings ""; do
      env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$0" $request || echo "status $? for '$request'"
    done
    kill -TERM $running
    wait $running || echo "the running Talvix ended with status $?"
  ]=] "${TALVIX}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT status STREQUAL "0" OR NOT out STREQUAL ""
   OR NOT err MATCHES "Talvix is already running — asked it to open its settings"
   OR NOT err MATCHES "Talvix is already running — asked it to show its widget" OR err MATCHES "Startup failed")
  message(FATAL_ERROR "hand-over-without-display: status ${status}\nstdout: ${out}\nstderr: ${err}")
endif()
