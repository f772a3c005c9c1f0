#pragma once
// Makes the NVIDIA CUDA libraries findable for ggml's CUDA backend before any backend is
// loaded: those of pip-style packages beside the program (<root>/nvidia/<package>/lib, or bin
// on Windows) and those of the GPU runtime cache. Their directories are put in front of
// LD_LIBRARY_PATH (PATH and the DLL search path on Windows). A running process's loader does
// not read LD_LIBRARY_PATH again, so on Linux the libraries ggml's CUDA backend links against
// are also loaded here by their full paths; the backend then finds them already loaded.
// Runs once, on the main thread at start-up; never fails (problems are logged at DEBUG).

#include <filesystem>
#include <vector>

namespace talvix {

// Uses the program's own directory as the library root.
void _add_cuda_dll_dirs();
void _add_cuda_dll_dirs(const std::vector<std::filesystem::path>& library_roots);

}  // namespace talvix
