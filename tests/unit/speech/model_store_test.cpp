/*
 * Tests how a speech model or the voice activity model is found, downloaded, checked or converted.
 * The fixture keeps the hub cache, the user cache and the server inside the test, so a model can
 * come only from what a test planted or from FakeHub. Most tests plant files, call ensure_model()
 * or model_is_cached(), and compare the path, the content or the number of requests.
 */
#include "core/speech/model_store.h"

#include <gtest/gtest.h>

#include "core/speech/ct2_converter.h"
#include "ct2_fixture.h"
#include "fake_hub.h"
#include "test_support.h"

namespace talvix::model_store {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;
using whisper_model_file::WeightFormat;

// The directory and the server come first because the environment overrides below call hub_root()
// and server.url() while they are being built.
class ModelStoreTest : public ::testing::Test {
 protected:
  fs::path hub_root() const { return dir.path() / "hub"; }
  // Writes a plain file into the snapshot, with no blob and no ref; the lookups under test accept
  // that as cached.
  fs::path put_in_cache(const std::string& repo, const std::string& filename, const std::string& content) {
    const fs::path file = hub::repo_dir(hub_root(), repo) / "snapshots" / FakeHub::COMMIT / filename;
    fs::create_directories(file.parent_path());
    testing::write_text(file, content);
    return file;
  }

  testing::TempDir dir;
  FakeHub server;
  testing::ScopedEnv cache{"HUGGINGFACE_HUB_CACHE", hub_root().string()};
  testing::ScopedEnv endpoint{"HF_ENDPOINT", server.url()};
  testing::ScopedEnv user_cache{"XDG_CACHE_HOME", (dir.path() / "user-cache").string()};
};

TEST(ModelFilesTest, EachSizeHasItsRepositoryFile) {
  struct Case {
    std::string size;
    WeightFormat format;
    std::string file;
  };
  // The format is a request, not a promise about the file: Q8_0 for large-v3 maps to a q5_0 file.
  for (const auto& c : std::vector<Case>{{"base", WeightFormat::Q8_0, "ggml-base-q8_0.bin"},
                                         {"base", WeightFormat::F16, "ggml-base.bin"},
                                         {"medium.en", WeightFormat::Q8_0, "ggml-medium.en-q8_0.bin"},
                                         {"large-v3", WeightFormat::Q8_0, "ggml-large-v3-q5_0.bin"},
                                         {"large-v3", WeightFormat::F16, "ggml-large-v3.bin"}}) {
    EXPECT_EQ(hub_filename(c.size, c.format), c.file);
  }
  EXPECT_THROW(hub_filename("huge", WeightFormat::Q8_0), std::invalid_argument);
}

TEST_F(ModelStoreTest, ModelIsCachedSeesEitherFormatOrAFasterWhisperDownload) {
  EXPECT_FALSE(model_is_cached("base"));
  put_in_cache(WHISPER_REPO, "ggml-small-q8_0.bin", testing::small_whisper_model_bytes());
  // An empty repository directory is enough for medium to count as cached, while base, which has
  // neither this nor a model file, does not.
  fs::create_directories(hub::repo_dir(hub_root(), "Systran/faster-whisper-medium"));
  EXPECT_FALSE(model_is_cached("base"));
  EXPECT_TRUE(model_is_cached("small"));
  EXPECT_TRUE(model_is_cached("medium"));

  put_in_cache(WHISPER_REPO, "ggml-base.bin", testing::small_whisper_model_bytes());
  EXPECT_TRUE(model_is_cached("base"));
  // An unknown size is simply not cached here, whereas hub_filename() throws for it.
  EXPECT_FALSE(model_is_cached("huge"));
}

TEST_F(ModelStoreTest, DownloadsWhatIsMissingAndUsesWhatIsCached) {
  server.add(WHISPER_REPO, "ggml-base-q8_0.bin", testing::small_whisper_model_bytes());
  const fs::path downloaded = ensure_model("base", WeightFormat::Q8_0);
  EXPECT_EQ(testing::read_text(downloaded), testing::small_whisper_model_bytes());
  EXPECT_TRUE(model_is_cached("base"));

  // A GPU load finds the 8-bit file and uses it rather than downloading the f16 one.
  const size_t requests = server.requests().size();
  EXPECT_EQ(ensure_model("base", WeightFormat::F16), downloaded);
  EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(ModelStoreTest, ADamagedCachedModelIsReplaced) {
  // Only the first 5000 bytes are planted, so the name and place are right and just the content
  // gives the damage away.
  put_in_cache(WHISPER_REPO, "ggml-tiny-q8_0.bin", testing::small_whisper_model_bytes().substr(0, 5000));
  server.add(WHISPER_REPO, "ggml-tiny-q8_0.bin", testing::small_whisper_model_bytes());
  EXPECT_EQ(testing::read_text(ensure_model("tiny", WeightFormat::Q8_0)), testing::small_whisper_model_bytes());
}

TEST_F(ModelStoreTest, ADownloadThatIsNoModelNeverCountsAsCached) {
  // The transfer succeeds and the content is what gets refused, hence DamagedModelFile and not a
  // download error.
  server.add(WHISPER_REPO, "ggml-tiny-q8_0.bin", "<html>maintenance</html>");
  EXPECT_THROW(ensure_model("tiny", WeightFormat::Q8_0), whisper_model_file::DamagedModelFile);
  EXPECT_FALSE(model_is_cached("tiny"));

  // With the server out of reach, the error tells what was tried: "cannot reach" means a new
  // download was attempted, so the rejected file was not picked up again.
  testing::ScopedEnv offline{"HF_ENDPOINT", "http://127.0.0.1:9"};
  try {
    ensure_model("tiny", WeightFormat::Q8_0);
    FAIL() << "expected a failure without network";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot reach"), std::string::npos) << e.what();
  }
}

TEST_F(ModelStoreTest, TheVoiceActivityModelComesFromTheCacheOrThePackageBeforeAnyDownload) {
  const fs::path shipped_dir = dir.path() / "share";
  testing::ScopedEnv data_dir{"TALVIX_DATA_DIR", shipped_dir.string()};
  testing::ScopedEnv offline{"HF_ENDPOINT", "http://127.0.0.1:9"};
  EXPECT_EQ(vad_model_at_hand(), std::nullopt);
  // The lookup reports absence as nullopt, but ensure_vad_model() has to deliver a file and
  // therefore throws.
  EXPECT_THROW(ensure_vad_model(), std::runtime_error) << "nothing at hand, and no network";

  fs::create_directories(shipped_dir);
  // The text is no real model: the path is returned without the content being refused.
  testing::write_text(shipped_dir / SHIPPED_VAD_FILE, "shipped");
  EXPECT_EQ(vad_model_at_hand(), shipped_dir / SHIPPED_VAD_FILE);
  EXPECT_EQ(ensure_vad_model(), shipped_dir / SHIPPED_VAD_FILE);

  // One the user's cache holds (a newer download, say) goes first.
  const fs::path cached = put_in_cache(VAD_REPO, VAD_FILE, "cached");
  // The shipped file is still there, so this result shows the order of preference and not just a
  // fallback.
  EXPECT_EQ(ensure_vad_model(), cached);
}

TEST_F(ModelStoreTest, AFasterWhisperDownloadIsImportedOnceAndReused) {
  const fs::path snapshot = hub::repo_dir(hub_root(), "Systran/faster-whisper-base") / "snapshots" / "abc";
  // Plants a model in the other format, which ensure_model() has to convert into the user cache,
  // leaving the hub cache as it is laid out.
  testing::write_ct2_model(snapshot, {});
  EXPECT_TRUE(model_is_cached("base"));

  const fs::path imported = ensure_model("base", WeightFormat::Q8_0);
  EXPECT_EQ(imported.parent_path(), dir.path() / "user-cache" / "Talvix" / "models");
  EXPECT_EQ(whisper_model_file::inspect(imported).header.ftype, whisper_model_file::FTYPE_Q8_0);
  // An equal path alone would not rule out a second conversion over the same file; an unchanged
  // write time does.
  const auto written = fs::last_write_time(imported);
  EXPECT_EQ(ensure_model("base", WeightFormat::Q8_0), imported);
  EXPECT_EQ(fs::last_write_time(imported), written);
  // Nothing was registered with the server, and no request was made: the import works from local
  // files alone.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace talvix::model_store
