/*
 * Tests downloading from a model hub into the hub's cache layout, against a local FakeHub instead
 * of the network. The fixture registers one file with the fake server and points HF_ENDPOINT at
 * it; the tests then make the server cut, delay or misreport its answers and look at the returned
 * path, the error text, the files left in the cache and the requests the server saw. The last two
 * groups need no server: they cover cache lookup with an unusable ref and the environment
 * variables that choose the cache and the endpoint.
 */
#include "core/speech/hub_download.h"

#include <sys/stat.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sha256.h"
#include "core/speech/download_cancelled.h"
#include "fake_hub.h"
#include "test_support.h"

namespace talvix::hub {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;

constexpr const char* REPO = "ggerganov/whisper.cpp";
constexpr const char* FILE_NAME = "ggml-tiny-q8_0.bin";

// Repeatable bytes in which a misplaced piece shows up. The i / 7 term stretches the pattern's
// period from 256 to 1792 bytes; byte 7, for example, is (917 + 1) & 0xff = 150.
std::string payload(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// Member order matters: hub must exist before endpoint asks for its URL, and content before the
// constructor body hands it to the hub.
class HubDownloadTest : public ::testing::Test {
 protected:
  HubDownloadTest() { hub.add(REPO, FILE_NAME, content); }

  fs::path repo() const { return dir.path() / "models--ggerganov--whisper.cpp"; }
  // Throws if the blobs directory does not exist, so call it only after a download has got far
  // enough to create it.
  bool partial_left() const {
    for (const auto& entry : fs::directory_iterator(repo() / "blobs")) {
      if (entry.path().extension() == ".incomplete") return true;
    }
    return false;
  }
  // Turns the outcome into text: empty for success, "cancelled" for a cancellation, otherwise the
  // error message. The cancellation handler stands first so that it also wins if that type is a
  // runtime_error.
  std::string failure(const DownloadOptions& options = {}) {
    try {
      download(dir.path(), REPO, FILE_NAME, options);
    } catch (const DownloadCancelled&) {
      return "cancelled";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  const std::string content = payload(4'000'000);
  FakeHub hub;
  testing::TempDir dir;
  testing::ScopedEnv endpoint{"HF_ENDPOINT", hub.url()};
};

TEST_F(HubDownloadTest, FetchesVerifiesAndKeepsTheHubCacheLayout) {
  std::uint64_t last_done = 0, last_total = 0;
  const fs::path file = download(dir.path(), REPO, FILE_NAME, {[&](std::uint64_t done, std::uint64_t total) {
                                   last_done = done;
                                   last_total = total;
                                 }});

  EXPECT_EQ(file, repo() / "snapshots" / FakeHub::COMMIT / FILE_NAME);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(testing::read_text(file), content);
  EXPECT_EQ(testing::read_text(repo() / "refs" / "main"), FakeHub::COMMIT);
  EXPECT_EQ(last_done, content.size());
  EXPECT_EQ(last_total, content.size());
  EXPECT_EQ(cached_file(dir.path(), REPO, FILE_NAME), file);

  // Cached: no further request, even with the server gone.
  const size_t requests = hub.requests().size();
  testing::ScopedEnv offline{"HF_ENDPOINT", "http://127.0.0.1:9"};
  EXPECT_EQ(download(dir.path(), REPO, FILE_NAME), file);
  EXPECT_EQ(hub.requests().size(), requests);

  // The snapshot entry is only a link, so eviction has to remove the blob as well or the bytes
  // would stay on disk.
  evict(dir.path(), REPO, FILE_NAME);
  EXPECT_FALSE(cached_file(dir.path(), REPO, FILE_NAME));
  EXPECT_TRUE(fs::is_empty(repo() / "blobs"));
}

TEST_F(HubDownloadTest, AFileWithTheWrongChecksumIsDeletedAndReported) {
  // The served bytes stay intact and only the announced checksum is wrong, so the failure can come
  // from nothing but the comparison.
  hub.reported_sha256 = std::string(64, 'a');
  EXPECT_NE(failure().find("checksum mismatch"), std::string::npos);
  EXPECT_FALSE(cached_file(dir.path(), REPO, FILE_NAME));
  // A rejected file leaves no partial behind, unlike a broken connection, whose partial is kept
  // for resuming.
  EXPECT_FALSE(partial_left());
}

TEST_F(HubDownloadTest, ABrokenDownloadResumesWhereItStopped) {
  // The first attempt stops after 250,000 of 4,000,000 bytes; the second must ask for the
  // remaining 3,750,000 and append them, or the content comparison fails.
  hub.cut_next_body_after = 250'000;
  EXPECT_NE(failure().find("broke off"), std::string::npos);
  EXPECT_FALSE(cached_file(dir.path(), REPO, FILE_NAME));
  EXPECT_TRUE(partial_left());

  const fs::path file = download(dir.path(), REPO, FILE_NAME);
  EXPECT_EQ(testing::read_text(file), content);
  const auto last = hub.requests().back();
  EXPECT_EQ(last.headers.at("range"), "bytes=250000-");
  EXPECT_FALSE(partial_left());
}

TEST_F(HubDownloadTest, CancellingStopsWithoutACachedFile) {
  std::stop_source stopped;
  stopped.request_stop();
  // The token is stopped before the call, so not even a metadata request may go out. The empty
  // braces also show that a progress callback is optional.
  EXPECT_EQ(failure({{}, stopped.get_token()}), "cancelled");
  EXPECT_EQ(hub.requests().size(), 0u);

  std::stop_source cancel;
  const DownloadOptions options{[&](std::uint64_t done, std::uint64_t) {
                                  // Waits for the first bytes, so that this stop arrives during
                                  // the transfer and not before it.
                                  if (done > 0) cancel.request_stop();
                                },
                                cancel.get_token()};
  EXPECT_EQ(failure(options), "cancelled");
  EXPECT_FALSE(cached_file(dir.path(), REPO, FILE_NAME));
}

TEST_F(HubDownloadTest, ServerFaultsAreReportedClearly) {
  struct Case {
    std::string file;
    std::optional<std::string> commit;
    std::string endpoint;
    std::string message;
  };
  // The second case has the server report a commit that would climb out of the snapshots directory
  // if used as a path; it must be refused as a revision.
  const std::vector<Case> cases = {
      {"ggml-nonexistent.bin", {}, hub.url(), "has no file ggerganov/whisper.cpp/ggml-nonexistent.bin (HTTP 404)"},
      {FILE_NAME, "../../../../escape", hub.url(), "no usable revision"},
      {FILE_NAME, {}, "http://127.0.0.1:9", "cannot reach the model server"},
  };
  for (const auto& c : cases) {
    // Cases without a commit reset the override left by the case before.
    hub.reported_commit = c.commit;
    testing::ScopedEnv endpoint_override{"HF_ENDPOINT", c.endpoint};
    try {
      download(dir.path(), REPO, c.file);
      // Reached only when the download did not throw.
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(cached_file(dir.path(), REPO, c.file));
  }
}

TEST_F(HubDownloadTest, ACacheThatCannotBeWrittenIsReported) {
  // Root may write anywhere, so the obstacles are files where directories belong.
  testing::write_text(repo(), "not a directory");
  EXPECT_NE(failure().find("cannot create the model cache"), std::string::npos);
  fs::remove(repo());

  // The partial file is named after the content's SHA-256, so a directory of that name blocks
  // exactly the file the download has to open.
  Sha256 hasher;
  hasher.update(content);
  fs::create_directories(repo() / "blobs" / (hasher.hex_digest() + ".incomplete"));
  EXPECT_NE(failure().find("cannot write"), std::string::npos);
  EXPECT_FALSE(cached_file(dir.path(), REPO, FILE_NAME));
}

TEST_F(HubDownloadTest, ThreadsAskingForTheSameFileShareOneDownload) {
  // Keeps the first transfer open long enough for the other thread to arrive during it. Without
  // the overlap the later thread would simply find the cached file, and the count of one would
  // prove nothing about sharing.
  hub.body_delay = std::chrono::milliseconds(300);
  fs::path first, second;
  std::thread other([&] { first = download(dir.path(), REPO, FILE_NAME); });
  second = download(dir.path(), REPO, FILE_NAME);
  // The other thread writes first, so it may be read only after the join.
  other.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(testing::read_text(first), content);
  EXPECT_EQ(hub.body_requests(), 1);
}

// The ref only says which snapshot to look in first: whatever sits in its place, the
// snapshots are still searched, without waiting on it or reading it without end.
TEST(HubCacheTest, AnUnreadableRefStillFindsTheCachedFile) {
  testing::TempDir dir;
  const fs::path repo = dir.path() / "models--ggerganov--whisper.cpp";
  // No ref names the snapshot abc, so the file can be found only by searching the snapshots.
  const fs::path cached = repo / "snapshots" / "abc" / FILE_NAME;
  fs::create_directories(cached.parent_path());
  testing::write_text(cached, "weights");
  fs::create_directories(repo / "refs");
  const fs::path ref = repo / "refs" / "main";
  // Reading /dev/zero never reaches an end, opening a FIFO blocks until a writer appears, and a
  // directory cannot be read as text.
  const std::vector<std::pair<const char*, std::function<void()>>> refs = {
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", ref); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(ref.c_str(), 0600), 0); }},
      {"a directory", [&] { fs::create_directory(ref); }},
  };
  for (const auto& [name, make] : refs) {
    // Removes the link itself and not its target, and does nothing in the first round, when no ref
    // exists.
    fs::remove_all(ref);
    make();
    EXPECT_EQ(cached_file(dir.path(), REPO, FILE_NAME), cached) << name;
  }
}

TEST(HubLocationTest, CacheRootAndEndpointFollowTheirVariables) {
  {
    testing::ScopedEnv cache{"HUGGINGFACE_HUB_CACHE", "/tmp/hub-cache"};
    // The trailing slash is dropped from the result.
    testing::ScopedEnv endpoint_variable{"HF_ENDPOINT", "http://127.0.0.1:8080/"};
    EXPECT_EQ(cache_root(), fs::path("/tmp/hub-cache"));
    EXPECT_EQ(endpoint(), "http://127.0.0.1:8080");
  }
  // With both variables unset, the cache root is derived from HOME and the endpoint falls back to
  // the public hub.
  testing::ScopedEnv cache{"HUGGINGFACE_HUB_CACHE", std::nullopt};
  testing::ScopedEnv endpoint_variable{"HF_ENDPOINT", std::nullopt};
  testing::ScopedEnv home{"HOME", "/home/someone"};
  EXPECT_EQ(cache_root(), fs::path("/home/someone/.cache/huggingface/hub"));
  EXPECT_EQ(endpoint(), "https://huggingface.co");
}

}  // namespace
}  // namespace talvix::hub
