# Runs talvix-transcribe as a user would. Without ASSETS: the command line and files it must
# refuse. With ASSETS (from tests/speech/prepare_assets): a real transcription.
# The two runs (with and without ASSETS) are separate tests that may run at once: each needs a home
# of its own, or one removes the other's files.
if(ASSETS)
  set(home "${CMAKE_CURRENT_BINARY_DIR}/transcribe-cli-home-assets")
else()
  set(home "${CMAKE_CURRENT_BINARY_DIR}/transcribe-cli-home")
endif()
file(REMOVE_RECURSE "${home}")
file(MAKE_DIRECTORY "${home}")
set(ENV{HOME} "${home}")
set(ENV{XDG_CACHE_HOME} "${home}/cache")
set(ENV{HUGGINGFACE_HUB_CACHE} "${home}/hub")
set(ENV{HF_ENDPOINT} "http://127.0.0.1:9")

set(PROGRAM "${TOOL}")
set(RUN_TIMEOUT 120)
include(${CMAKE_CURRENT_LIST_DIR}/expect_run.cmake)

if(NOT ASSETS)
  expect_run(help 0 "usage: talvix-transcribe" "^$" --help)
  expect_run(no-file 2 "^$" "talvix-transcribe: error: no WAV file given" --size tiny)
  expect_run(both-models 2 "^$" "--model and --size exclude each other" --model m.bin --size tiny a.wav)
  file(WRITE "${home}/notes.wav" "these are notes, not sound")
  expect_run(not-wav 1 "^$" "talvix-transcribe: error: .*notes.wav: not a WAV file \\(16 kHz mono WAV, 16-bit or float, is needed\\)"
             "${home}/notes.wav")
  # A missing model with no network: a clear error, and nothing that counts as a model afterwards.
  execute_process(COMMAND sox -n -r 16000 -c 1 -b 16 "${home}/silence.wav" trim 0 1 RESULT_VARIABLE sox_status)
  if(NOT sox_status EQUAL 0)
    message(FATAL_ERROR "sox could not make a test recording")
  endif()
  expect_run(offline 1 "^$" "talvix-transcribe: error: cannot reach the model server" --size tiny "${home}/silence.wav")
  file(GLOB_RECURSE cached "${home}/hub/*/snapshots/*")
  if(cached)
    message(FATAL_ERROR "a failed download left files in a snapshot: ${cached}")
  endif()
else()
  expect_run(transcribe 0 "design team finished the new interface last week" "Transcribed 20\\.0s audio"
             --model "${ASSETS}/tiny.en-ct2" --no-vad "${ASSETS}/clip20.wav")
endif()
