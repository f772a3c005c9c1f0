/*
 * Runs the installer against a loopback package index with tiny made-up wheels and checks the
 * cache directory, its neighbours, the requests sent and the progress or error text. The fixture
 * points the cache and index environment variables at a temporary directory and the fake index.
 * Tests plant an earlier installation first, so that they can tell a full replacement from an
 * untouched cache. The GPU probe is tested apart from this, with a scripted nvidia-smi on the
 * PATH.
 */
#include "core/speech/gpu/cuda_installer.h"

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/speech/download_cancelled.h"
#include "fake_package_index.h"
#include "test_support.h"
#include "zip_builder.h"

namespace talvix::cuda_installer {
namespace {

namespace fs = std::filesystem;
using gpu_runtime_cache::System;
using testing::FakePackageIndex;
using testing::ZipMember;

// A tag does more than end a file name: wheel_members picks the archive layout by it,
// library_bytes writes it into the contents, and listed finds a wheel with it.
constexpr const char* LINUX_X86 = "manylinux_2_27_x86_64";
constexpr const char* LINUX_ARM = "manylinux_2_27_aarch64";
constexpr const char* WINDOWS = "win_amd64";

// What NVIDIA's wheels hold, cut down to the parts that matter here.
struct Package {
  // Spelled with dashes, as in the metadata path and the keys of index.packages, whereas dist has
  // underscores.
  std::string name;
  std::string dir;   // nvidia/<dir>
  std::string dist;  // <name>-<version> as in file names
  std::vector<std::string> linux_libraries;
  std::vector<std::string> windows_libraries;
};
const Package CUBLAS{"nvidia-cublas-cu12", "cublas", "nvidia_cublas_cu12-12.9.1.4",
                     {"libcublas.so.12", "libcublasLt.so.12", "libnvblas.so.12"},
                     {"cublas64_12.dll", "cublasLt64_12.dll", "nvblas64_12.dll"}};
const Package RUNTIME{"nvidia-cuda-runtime-cu12", "cuda_runtime", "nvidia_cuda_runtime_cu12-12.9.79",
                      {"libcudart.so.12"}, {"cudart64_12.dll"}};

std::string wheel_filename(const Package& package, const std::string& tag) {
  return package.dist + "-py3-none-" + tag + ".whl";
}

// Different for every library and platform, so a library from the wrong wheel shows.
std::string library_bytes(const std::string& library, const std::string& tag) {
  // The literal is split because a hex escape swallows every hex digit after it: unsplit, the E of
  // ELF would become part of the escape.
  return "\x7f" "ELF " + library + " for " + tag;
}

// Besides the libraries, the wheel holds Python files, a header and a RECORD. The installation
// test compares the whole cache, so any of these being unpacked would show.
std::vector<ZipMember> wheel_members(const Package& package, const std::string& tag) {
  const bool windows = tag == WINDOWS;
  std::vector<ZipMember> members = {
      {"nvidia/__init__.py", ""},
      {"nvidia/" + package.dir + "/__init__.py", ""},
      {"nvidia/" + package.dir + "/include/" + package.dir + ".h", "/* declarations */"},
      {package.dist + ".dist-info/RECORD", "nvidia/__init__.py,,\n"},
  };
  // The import library lies under lib/x64 while the DLLs lie under bin, so a Windows wheel also
  // has a lib directory whose contents must stay out of the cache.
  if (windows) members.push_back({"nvidia/" + package.dir + "/lib/x64/" + package.dir + ".lib", "import library"});
  for (const auto& library : windows ? package.windows_libraries : package.linux_libraries) {
    members.push_back({"nvidia/" + package.dir + (windows ? "/bin/" : "/lib/") + library, library_bytes(library, tag)});
  }
  return members;
}

FakePackageIndex::File wheel(const Package& package, const std::string& tag,
                             const std::vector<ZipMember>& members) {
  return {wheel_filename(package, tag), testing::make_zip(members)};
}

// Every package offers wheels for Windows, ARM Linux and x86-64 Linux, in that order.
std::map<std::string, std::vector<FakePackageIndex::File>> published_packages() {
  std::map<std::string, std::vector<FakePackageIndex::File>> packages;
  for (const Package* package : {&CUBLAS, &RUNTIME}) {
    // With the x86-64 Linux wheel last, an installer that simply took the first entry would fail
    // the Linux cases.
    for (const char* tag : {WINDOWS, LINUX_ARM, LINUX_X86}) {
      packages[package->name].push_back(wheel(*package, tag, wheel_members(*package, tag)));
    }
  }
  return packages;
}

// The reference points into index.packages, so changes through it alter what is listed and served.
// It dangles once the packages are reassigned. A wrong name throws instead of leaving a case
// without its fault.
FakePackageIndex::File& listed(FakePackageIndex& index, const Package& package, const std::string& tag) {
  for (auto& file : index.packages.at(package.name)) {
    if (file.filename == wheel_filename(package, tag)) return file;
  }
  throw std::logic_error("no such wheel");
}

// Replaces the x86-64 Linux wheel of the package by one with altered members.
void alter_linux_wheel(FakePackageIndex& index, const Package& package,
                       const std::function<void(std::vector<ZipMember>&)>& alter) {
  auto members = wheel_members(package, LINUX_X86);
  alter(members);
  // Only the bytes change. Unless a test has set a listed size or checksum, the index derives both
  // from the new bytes, so the altered wheel passes the download checks and its fault is met on
  // opening.
  listed(index, package, LINUX_X86).bytes = testing::make_zip(members);
}

ZipMember& member_named(std::vector<ZipMember>& members, const std::string& name) {
  for (auto& member : members) {
    if (member.name == name) return member;
  }
  throw std::logic_error("no such member");
}

class CudaInstallerTest : public ::testing::Test {
 protected:
  CudaInstallerTest() { index.packages = published_packages(); }

  // As an earlier run left it.
  void install_earlier() {
    // Clears what the previous round of a loop installed, so that each round starts from the same
    // files.
    gpu_runtime_cache::uninstall();
    fs::create_directories(cache());
    // libcudnn.so.9 is in neither wheel. If it survives an installation, the old cache was merged
    // with the new one and not replaced.
    for (const char* library : {"libcublas.so.12", "libcublasLt.so.12", "libcudart.so.12", "libcudnn.so.9"}) {
      testing::write_text(cache() / library, std::string("earlier ") + library);
    }
    testing::write_text(cache() / gpu_runtime_cache::MARKER_FILENAME, "ok");
  }

  static fs::path cache() { return gpu_runtime_cache::cache_dir(); }

  // Maps bare file names to contents, so one comparison catches missing, extra and changed files.
  // The iterator throws if the cache directory is gone, which also fails the test.
  static std::map<std::string, std::string> cache_contents() {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(cache())) {
      contents[entry.path().filename().string()] = testing::read_text(entry.path());
    }
    return contents;
  }

  // What lies beside the cache: downloads and staging must not outlive an installation.
  static std::vector<std::string> beside_cache() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache().parent_path())) names.push_back(entry.path().filename());
    return names;
  }

  // Turns the outcome into text: "cancelled", the error message, or an empty string on success,
  // which no expected message matches. The cancellation handler comes first so that a general
  // runtime_error handler cannot take its place. Other exceptions pass through and fail the test.
  std::string failure(System system = System::Linux, std::stop_token stop = {}, const Progress& progress = {}) {
    try {
      install(progress, stop, system);
    } catch (const DownloadCancelled&) {
      return "cancelled";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  // The order of these members matters: cache_home reads dir and index_address reads index, so
  // each must be declared after the member it uses.
  testing::TempDir dir;
  testing::ScopedEnv cache_home{"XDG_CACHE_HOME", dir.path().string()};
  FakePackageIndex index;
  testing::ScopedEnv index_address{"TALVIX_PACKAGE_INDEX", index.url()};
};

TEST_F(CudaInstallerTest, InstallsTheLibrariesOfThisSystemsWheelsOverAnEarlierInstallation) {
  struct Case {
    System system;
    std::string tag;
    std::vector<std::string> libraries;
  };
  const std::vector<Case> cases = {
      {System::Linux, LINUX_X86, {"libcublas.so.12", "libcublasLt.so.12", "libcudart.so.12", "libnvblas.so.12"}},
      {System::Windows, WINDOWS, {"cublas64_12.dll", "cublasLt64_12.dll", "cudart64_12.dll", "nvblas64_12.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    install_earlier();
    // The index keeps its requests across both cases, so the second one must skip those of the
    // first.
    const std::size_t requests_before = index.requests().size();
    struct Report {
      std::string stage;
      std::uint64_t done, total;
    };
    std::vector<Report> reports;
    install([&](const std::string& stage, std::uint64_t done, std::uint64_t total) {
      reports.push_back({stage, done, total});
    }, {}, c.system);

    std::map<std::string, std::string> expected{{gpu_runtime_cache::MARKER_FILENAME, "ok"}};
    for (const auto& library : c.libraries) expected[library] = library_bytes(library, c.tag);
    EXPECT_EQ(cache_contents(), expected) << "only the libraries, flat; nothing left of the earlier installation";
    EXPECT_TRUE(gpu_runtime_cache::is_installed(c.system));
    // The marker must not be older than any library, or an interrupted installation could already
    // carry it. Equal times are accepted because file clocks can be coarse.
    const auto marker_written = fs::last_write_time(cache() / gpu_runtime_cache::MARKER_FILENAME);
    for (const auto& library : c.libraries) {
      EXPECT_LE(fs::last_write_time(cache() / library), marker_written) << library;
    }
    EXPECT_EQ(beside_cache(), std::vector<std::string>{"cuda"});

    const auto requests = index.requests();
    std::vector<std::string> paths;
    for (std::size_t i = requests_before; i < requests.size(); ++i) paths.push_back(requests[i].path);
    // Both metadata requests come before the first file. That is how the installer can know the
    // combined size when the first download begins.
    EXPECT_EQ(paths, (std::vector<std::string>{"/pypi/nvidia-cublas-cu12/json", "/pypi/nvidia-cuda-runtime-cu12/json",
                                               "/files/" + wheel_filename(CUBLAS, c.tag),
                                               "/files/" + wheel_filename(RUNTIME, c.tag)}));

    const std::uint64_t total =
        listed(index, CUBLAS, c.tag).bytes.size() + listed(index, RUNTIME, c.tag).bytes.size();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().stage, "Looking up the CUDA libraries");
    EXPECT_EQ(reports.back().stage, "Installing the CUDA libraries");
    EXPECT_EQ(reports.back().done, total);
    std::vector<std::string> downloads;
    // Starts at 1 because the lookup report comes before the sizes are known, so its total is not
    // checked. It still serves as the lower bound for the next report's done.
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].total, total) << reports[i].stage;
      EXPECT_GE(reports[i].done, reports[i - 1].done) << reports[i].stage;
      // A download reports many times under one stage, so only a change of stage is recorded,
      // giving one entry for each wheel.
      if (reports[i].stage.starts_with("Downloading") && reports[i].stage != reports[i - 1].stage) {
        downloads.push_back(reports[i].stage);
      }
    }
    EXPECT_EQ(downloads, (std::vector<std::string>{"Downloading nvidia-cublas-cu12 (1 of 2)",
                                                   "Downloading nvidia-cuda-runtime-cu12 (2 of 2)"}));
  }
}

TEST_F(CudaInstallerTest, AFailureLeavesTheEarlierInstallationAsItWasAndSaysWhy) {
  struct Case {
    std::string name;
    std::function<void(FakePackageIndex&)> arrange;
    // Matched as a part of the error text, so a case states only the telling fragment.
    std::string message;
    System system = System::Linux;
    // Without a value the fake index is used; the case without a network puts another address
    // here.
    std::optional<std::string> index_address;
  };
  const std::string runtime_wheel = wheel_filename(RUNTIME, LINUX_X86);
  const std::string cudart = "nvidia/cuda_runtime/lib/libcudart.so.12";
  const std::vector<Case> cases = {
      // The index lists the genuine wheel; what arrives would also be refused when opened, so
      // the text shows that the checksum is checked first.
      {"a tampered download",
       [&](FakePackageIndex& index) {
         auto& file = listed(index, RUNTIME, LINUX_X86);
         // The checksum is fixed before the wheel is altered and stays as it is. The listed size
         // follows the new bytes, so the checksum is the one listed value that disagrees.
         file.listed_sha256 = testing::sha256_of(file.bytes);
         alter_linux_wheel(index, RUNTIME, [&](auto& members) {
           member_named(members, cudart) = {cudart, "/etc/passwd", 0120777};
         });
       },
       "Checksum mismatch for " + runtime_wheel},
      {"cut connection",
       [](FakePackageIndex& index) {
         auto& file = listed(index, RUNTIME, LINUX_X86);
         // The listed size still counts the whole wheel, so the half that arrives is recognisably
         // short.
         file.cut_after = file.bytes.size() / 2;
       },
       "The download of " + runtime_wheel + " broke off"},
      {"longer than listed",
       [](FakePackageIndex& index) {
         auto& file = listed(index, CUBLAS, LINUX_X86);
         // One byte too few is the smallest excess the installer has to notice.
         file.listed_size = file.bytes.size() - 1;
       },
       wheel_filename(CUBLAS, LINUX_X86) + " is larger than the package index says"},
      {"no checksum listed", [](FakePackageIndex& index) { listed(index, RUNTIME, LINUX_X86).listed_sha256 = ""; },
       "no address, size and SHA-256 checksum for " + runtime_wheel + ", so it cannot be verified"},
      {"no matching wheel",
       [](FakePackageIndex& index) { std::erase_if(index.packages.at(RUNTIME.name), [](const auto& file) {
           return file.filename == wheel_filename(RUNTIME, LINUX_X86);
         }); },
       "No matching wheel of nvidia-cuda-runtime-cu12 for Linux x86-64 in the package index"},
      {"no matching Windows wheel",
       [](FakePackageIndex& index) { std::erase_if(index.packages.at(CUBLAS.name), [](const auto& file) {
           return file.filename == wheel_filename(CUBLAS, WINDOWS);
         }); },
       "No matching wheel of nvidia-cublas-cu12 for Windows x86-64", System::Windows},
      {"a system without wheels", [](FakePackageIndex&) {},
       "No matching wheel: the CUDA libraries are published for Linux and Windows on x86-64 only", System::Other},
      {"a member that climbs out",
       [](FakePackageIndex& index) {
         alter_linux_wheel(index, RUNTIME, [](auto& members) {
           // Three of the ".." steps lead from lib back to the archive root and the fourth leaves
           // it. The genuine library is still in the wheel, so the bad member must cause a refusal
           // and not just be skipped.
           members.push_back({"nvidia/cuda_runtime/lib/../../../../libcudart.so.12", "elsewhere"});
         });
       },
       "member \"nvidia/cuda_runtime/lib/../../../../libcudart.so.12\": its path leads out of the archive"},
      {"an absolute member",
       [](FakePackageIndex& index) {
         alter_linux_wheel(index, RUNTIME, [](auto& members) { members.push_back({"/usr/lib/libcudart.so.12", "x"}); });
       },
       "member \"/usr/lib/libcudart.so.12\": its path leads out of the archive"},
      {"a symbolic link",
       [&](FakePackageIndex& index) {
         alter_linux_wheel(index, RUNTIME, [&](auto& members) {
           member_named(members, cudart) = {cudart, "/etc/passwd", 0120777};
         });
       },
       "member \"" + cudart + "\": it is a symbolic link"},
      {"a huge declared size",
       [&](FakePackageIndex& index) {
         // 5 * 2^30 is 5368709120, the number in the message; the ULL keeps the shift from
         // overflowing an int. The real content stays tiny, so the refusal rests on the declared
         // size alone.
         alter_linux_wheel(index, RUNTIME,
                           [&](auto& members) { member_named(members, cudart).declared_size = 5ULL << 30; });
       },
       "member \"" + cudart + "\": it declares 5368709120 bytes"},
      {"not a zip archive", [](FakePackageIndex& index) { listed(index, RUNTIME, LINUX_X86).bytes = "not a zip"; },
       runtime_wheel + " is not a readable wheel"},
      {"a critical library missing",
       [&](FakePackageIndex& index) {
         // The archive stays well formed and its checksum matches, so only a check for
         // completeness can refuse it.
         alter_linux_wheel(index, RUNTIME, [&](auto& members) {
           std::erase_if(members, [&](const ZipMember& member) { return member.name == cudart; });
         });
       },
       "The CUDA libraries are incomplete: the wheels hold no libcudart.so.12"},
      {"a package the index does not know",
       [](FakePackageIndex& index) { index.replies["/pypi/nvidia-cuda-runtime-cu12/json"] = {404, "{}"}; },
       "The package index answered HTTP 404 for nvidia-cuda-runtime-cu12"},
      {"a server error for a wheel",
       [&](FakePackageIndex& index) { index.replies["/files/" + runtime_wheel] = {500, "oops"}; },
       "The download of " + runtime_wheel + " failed with HTTP 500"},
      {"unreadable metadata",
       [](FakePackageIndex& index) { index.replies["/pypi/nvidia-cublas-cu12/json"] = {200, "<html>"}; },
       "The package index sent unreadable information about nvidia-cublas-cu12"},
      {"no network", [](FakePackageIndex&) {}, "Cannot reach the package index at http://127.0.0.1:9 (",
       System::Linux, "http://127.0.0.1:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Packages and scripted replies are rebuilt before arrange, or the faults of earlier cases
    // would pile up and hide the one under test.
    index.packages = published_packages();
    index.replies.clear();
    c.arrange(index);
    install_earlier();
    const auto earlier = cache_contents();
    testing::ScopedEnv address{"TALVIX_PACKAGE_INDEX", c.index_address.value_or(index.url())};

    const std::string message = failure(c.system);

    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(cache_contents(), earlier);
    EXPECT_EQ(beside_cache(), std::vector<std::string>{"cuda"});
  }
}

TEST_F(CudaInstallerTest, CancellingDuringTheSecondWheelLeavesNoTrace) {
  install_earlier();
  const auto earlier = cache_contents();
  auto& second = listed(index, RUNTIME, LINUX_X86);
  second.endless = true;
  // 4 MiB are announced and the body never ends by itself, which leaves plenty still to come when
  // the cancel arrives.
  second.listed_size = 4 << 20;
  const std::uint64_t first_size = listed(index, CUBLAS, LINUX_X86).bytes.size();
  std::stop_source cancel;
  std::uint64_t done_at_cancel = 0, done_at_end = 0;
  const auto cancel_once_the_second_wheel_flows = [&](const std::string& stage, std::uint64_t done, std::uint64_t) {
    done_at_end = done;
    // done counts over both wheels, so a value above first_size proves that bytes of the second
    // have arrived. The stage name alone could be reported before any have.
    const bool second_wheel_flows = stage.starts_with("Downloading nvidia-cuda-runtime-cu12") && done > first_size;
    // Later reports return here, keeping done_at_cancel at its first value while done_at_end moves
    // on. Their difference is what was still read after the cancel.
    if (cancel.stop_requested() || !second_wheel_flows) return;
    done_at_cancel = done;
    cancel.request_stop();
  };

  EXPECT_EQ(failure(System::Linux, cancel.get_token(), cancel_once_the_second_wheel_flows), "cancelled");
  ASSERT_TRUE(cancel.stop_requested()) << "cancelled by the second wheel's progress";
  // The limit is 1 MiB, well below the 4 MiB announced, so reading on to the end would fail.
  EXPECT_LT(done_at_end - done_at_cancel, 1u << 20) << "the download stops at the next block, not at its end";
  EXPECT_EQ(cache_contents(), earlier);
  EXPECT_EQ(beside_cache(), std::vector<std::string>{"cuda"});

  const std::size_t requests = index.requests().size();
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(failure(System::Linux, stopped.get_token()), "cancelled");
  EXPECT_EQ(index.requests().size(), requests) << "a stop before the start asks nothing";
  EXPECT_EQ(cache_contents(), earlier);
}

TEST_F(CudaInstallerTest, ACacheThatCannotBeWrittenIsReported) {
  // Root may write anywhere, so the obstacle is a file where the cache's directory belongs.
  testing::write_text(dir.path() / "Talvix", "not a directory");
  // The streamed failure() runs only if the check fails, so a passing test installs once.
  EXPECT_NE(failure().find("Cannot store the CUDA libraries"), std::string::npos) << failure();
  // No request at all means the cache is tried before the network is used.
  EXPECT_EQ(index.requests().size(), 0u);
}

TEST(CudaInstallerGpuProbeTest, NamesTheGpusThatNvidiaSmiReports) {
  struct Case {
    std::string name;
    std::optional<std::string> script;  // no nvidia-smi at all without one
    std::optional<std::string> names;
  };
  // The first script exits with 2 unless it gets exactly the expected arguments, which pins the
  // command line. The second prints text but exits with 9, so output counts only with a successful
  // exit. Success with empty output also yields no name.
  const std::vector<Case> cases = {
      {"two GPUs",
       "[ \"$1\" = --query-gpu=name ] && [ \"$2\" = --format=csv,noheader ] || exit 2\n"
       "printf 'NVIDIA GeForce RTX 4090\\nNVIDIA A100-SXM4-40GB\\n'\n",
       "NVIDIA GeForce RTX 4090\nNVIDIA A100-SXM4-40GB"},
      {"no driver", "echo \"NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver\"\nexit 9\n",
       std::nullopt},
      {"no GPU listed", "exit 0\n", std::nullopt},
      {"no nvidia-smi", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir bin;
    if (c.script) {
      testing::write_text(bin.path() / "nvidia-smi", "#!/bin/sh\n" + *c.script);
      fs::permissions(bin.path() / "nvidia-smi", fs::perms::owner_all);
    }
    // PATH holds nothing but this directory, so an nvidia-smi of the machine cannot answer. The
    // scripts therefore name /bin/sh in full and keep to commands built into the shell.
    testing::ScopedEnv path{"PATH", bin.path().string()};
    EXPECT_EQ(probe_gpu_name(), c.names);
  }
}

}  // namespace
}  // namespace talvix::cuda_installer
