// What was learned about an ffmpeg is kept in the user's cache folder, believed only as
// this user's own file, learned once per binary and user, and moved there from where an
// earlier version kept it.
#include "commands/loudness_conversion/model_fit_cache.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "commands/loudness_conversion/model_fit.hpp"
#include "database/database_state.hpp"
#include "database/init_database.hpp"
#include "fakes/scoped_env.hpp"
#include "support/case_names.hpp"
#include "support/file_text.hpp"
#include "support/folder_names.hpp"
#include "support/log_capture.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"
#include "utils/file_descriptor.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::loudness_conversion {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "00ff/3";
constexpr std::string_view log_target_name = "vexorant_lib::commands::transcription_core";
constexpr std::string_view kFitText = "{\"00ff/3\": true}\n";

fs::path cache_folder(const test_support::TempDir& home) { return home.path() / "app.vexorant.desktop"; }

void write_file(const fs::path& file, std::string_view text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(file, mode);
}

struct CacheShape {
  const char* name;
  // Puts something at the cache file's name; false when this user cannot make it here.
  std::function<bool(const fs::path& file, const fs::path& beside)> plant;
  bool believed;
  TEST_CASE_PRINTS_NAME(CacheShape)
};

class CacheShapeTest : public ::testing::TestWithParam<CacheShape> {};

TEST_P(CacheShapeTest, OnlyThisUsersOwnFitFileIsBelieved) {
  test_support::TempDir home;
  fakes::ScopedEnv cache;
  cache.set("XDG_CACHE_HOME", home.path().string());
  const auto file = model_fit_cache_file();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, cache_folder(home) / "loudness_model_fit.json");
  fs::create_directories(file->parent_path());
  if (!GetParam().plant(*file, home.path() / "elsewhere.json")) GTEST_SKIP() << "cannot be planted by this user";
  const ModelFits fits = read_model_fits();
  if (GetParam().believed) {
    ASSERT_EQ(fits.size(), 1U);
    EXPECT_TRUE(fits.at(std::string(kKey)));
  } else {
    EXPECT_TRUE(fits.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CacheShapeTest,
    ::testing::Values(
        CacheShape{"OwnerOnly", [](const fs::path& f, const fs::path&) { return write_file(f, kFitText), true; }, true},
        CacheShape{"Damaged", [](const fs::path& f, const fs::path&) { return write_file(f, "{\"00ff/3\": tr"), true; },
                   false},
        CacheShape{"Truncated", [](const fs::path& f, const fs::path&) { return write_file(f, ""), true; }, false},
        CacheShape{"NotAFitFile",
                   [](const fs::path& f, const fs::path&) { return write_file(f, "{\"00ff/3\": \"yes\"}"), true; },
                   false},
        CacheShape{"WorldWritable",
                   [](const fs::path& f, const fs::path&) {
                     write_file(f, kFitText, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
                     return true;
                   },
                   false},
        CacheShape{"GroupWritable",
                   [](const fs::path& f, const fs::path&) {
                     write_file(f, kFitText, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
                     return true;
                   },
                   false},
        CacheShape{"ALinkToAGoodFile",
                   [](const fs::path& f, const fs::path& beside) {
                     write_file(beside, kFitText);
                     fs::create_symlink(beside, f);
                     return true;
                   },
                   false},
        CacheShape{"AFolder", [](const fs::path& f, const fs::path&) { return fs::create_directory(f); }, false},
        CacheShape{"AnotherUsers",
                   [](const fs::path& f, const fs::path&) {
                     write_file(f, kFitText);
                     return ::chown(f.c_str(), 65534, 65534) == 0;
                   },
                   false}),
    test_support::CaseName{});

TEST(ModelFitCacheTest, AFitIsAddedBesideTheOthersOwnerOnly) {
  test_support::TempDir home;
  fakes::ScopedEnv cache;
  cache.set("XDG_CACHE_HOME", home.path().string());
  ASSERT_TRUE(store_model_fit("aa/3", true).has_value());
  ASSERT_TRUE(store_model_fit("bb/3", false).has_value());
  EXPECT_EQ(read_model_fits(), (ModelFits{{"aa/3", true}, {"bb/3", false}}));
  EXPECT_EQ(test_support::file_mode(cache_folder(home)), 0700U);
  EXPECT_EQ(test_support::file_mode(cache_folder(home) / "loudness_model_fit.json"), 0600U);
  // Nothing is left beside it but the file itself.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(cache_folder(home))) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"loudness_model_fit.json"});
}

TEST(ModelFitCacheTest, WithoutXdgCacheHomeTheCacheIsInTheHomeFolder) {
  fakes::ScopedEnv relative;
  relative.set("XDG_CACHE_HOME", "relative/cache");
  fakes::ScopedEnv home;
  home.set("HOME", "/home/ada");
  EXPECT_EQ(model_fit_cache_file(), fs::path("/home/ada/.cache/app.vexorant.desktop/loudness_model_fit.json"));
}

// A stop that comes on its own after `after`: a wait that ignores its limit ends there,
// so that the test fails in seconds rather than at the learner's ten minutes.
class StopAfter {
 public:
  explicit StopAfter(std::chrono::milliseconds after)
      : timer_([this, after](std::stop_token ended) {
          std::mutex mutex;
          std::condition_variable_any never;
          std::unique_lock lock(mutex);
          never.wait_for(lock, ended, after, [] { return false; });
          if (!ended.stop_requested()) source_.request_stop();
        }) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  // Made before the timer that stops it, and gone after it.
  std::stop_source source_;
  std::jthread timer_;
};

// What is at the cache folder's name in a shared sticky cache folder (XDG_CACHE_HOME on
// a folder that every user may write, as on a shared machine).
struct CacheFolderShape {
  const char* name;
  // Makes it; `documents` is a folder of this user's own.
  std::function<void(const fs::path& folder, const fs::path& documents)> plant;
  bool used;
  TEST_CASE_PRINTS_NAME(CacheFolderShape)
};

class CacheFolderTest : public ::testing::TestWithParam<CacheFolderShape> {};

TEST_P(CacheFolderTest, OnlyAFolderOfThisUsersAloneIsUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's files takes root";
  test_support::LogCapture::instance().clear();
  test_support::TempDir root;
  const fs::path shared = root.path() / "shared cache";
  const fs::path documents = root.path() / "Documents";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory(documents);
  fs::permissions(documents, fs::perms::owner_all);
  fakes::ScopedEnv cache;
  cache.set("XDG_CACHE_HOME", shared.string());
  const fs::path folder = shared / "app.vexorant.desktop";
  GetParam().plant(folder, documents);
  std::set<std::string> before;
  std::error_code none;
  for (const auto& entry : fs::directory_iterator(folder, none)) before.insert(entry.path().filename());
  const std::set<std::string> in_documents = test_support::names_in(documents);

  // Whoever holds a lock file there holds it now.
  utils::FileDescriptor holder(::open((folder / "loudness_model_fit.lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (holder.get() >= 0) {
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  }

  const ModelFits read = read_model_fits();
  const auto stored = store_model_fit("bb/3", true);
  std::stop_source stop;
  constexpr auto kWaitLimit = std::chrono::seconds(4);
  const auto asked = std::chrono::steady_clock::now();
  const auto lock = FitLearningLock::acquire(stop.get_token(), kWaitLimit);
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(lock.has_value());
  const auto lines = test_support::LogCapture::instance().lines(log_target_name);
  const bool told = std::ranges::any_of(
      lines, [](const std::string& line) { return line.find("The cache folder is not used") != std::string::npos; });

  if (GetParam().used) {
    EXPECT_TRUE(stored.has_value()) << stored.error();
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(read_model_fits(), (ModelFits{{"bb/3", true}}));
    EXPECT_EQ(test_support::file_mode(folder), 0700U);
    EXPECT_FALSE(told) << ::testing::PrintToString(lines);
    return;
  }
  // Nothing of it is believed, nothing is written there, no one else's lock is waited for.
  EXPECT_TRUE(read.empty()) << ::testing::PrintToString(read);
  EXPECT_FALSE(stored.has_value());
  EXPECT_FALSE(lock->held());
  EXPECT_LT(waited, kWaitLimit / 2) << "another user's lock was waited for";
  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(folder, none)) after.insert(entry.path().filename());
  EXPECT_EQ(after, before);
  EXPECT_EQ(test_support::names_in(documents), in_documents);
  EXPECT_TRUE(told) << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CacheFolderTest,
    ::testing::Values(
        CacheFolderShape{"Missing", [](const fs::path&, const fs::path&) {}, true},
        // Another user's open folder with that user's lock, held, and a fit file that says
        // every binary fits.
        CacheFolderShape{"AnotherUsersWithTheirLock",
                         [](const fs::path& folder, const fs::path&) {
                           fs::create_directory(folder);
                           fs::permissions(folder, fs::perms::all);
                           for (const char* name : {"loudness_model_fit.lock", "loudness_model_fit.json"}) {
                             write_file(folder / name, kFitText, fs::perms::owner_read | fs::perms::owner_write);
                           }
                           ASSERT_TRUE(test_support::give_to_unused_user(folder));
                         },
                         false},
        // A link to the user's own documents, where a fit file of this user's lies.
        CacheFolderShape{"ALinkToTheUsersDocuments",
                         [](const fs::path& folder, const fs::path& documents) {
                           write_file(documents / "loudness_model_fit.json", kFitText);
                           fs::create_directory_symlink(documents, folder);
                         },
                         false},
        CacheFolderShape{"ThisUsersButOthersMayWriteInIt",
                         [](const fs::path& folder, const fs::path&) {
                           fs::create_directory(folder);
                           fs::permissions(folder, fs::perms::all);
                           write_file(folder / "loudness_model_fit.json", kFitText);
                         },
                         false},
        CacheFolderShape{"AFileOfThatName",
                         [](const fs::path& folder, const fs::path&) { write_file(folder, kFitText); }, false}),
    test_support::CaseName{});

// Another program learning holds the lock file; this one waits for it, but not for ever.
TEST(ModelFitCacheTest, TheLearningLockWaitsOutAnotherLearnerOnlyUpToItsLimit) {
  test_support::TempDir home;
  fakes::ScopedEnv cache;
  cache.set("XDG_CACHE_HOME", home.path().string());
  fs::create_directories(cache_folder(home));
  const fs::path lock_file = cache_folder(home) / "loudness_model_fit.lock";
  // A lock on an open file of its own conflicts with the learner's, as another program's does.
  utils::FileDescriptor other(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(other.get(), 0);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);

  const StopAfter hung_watch(std::chrono::seconds(10));
  const auto hung = FitLearningLock::acquire(hung_watch.token(), std::chrono::milliseconds(300));
  ASSERT_TRUE(hung.has_value()) << "the wait ended without a way on (or ran past its limit to the test's stop)";
  EXPECT_FALSE(hung->held()) << "taken while the other learner held it";

  // Released in time, it is taken for real.
  std::jthread release([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::flock(other.get(), LOCK_UN);
  });
  const StopAfter taken_watch(std::chrono::seconds(10));
  const auto taken = FitLearningLock::acquire(taken_watch.token());
  ASSERT_TRUE(taken.has_value()) << "not taken once the other learner let go";
  EXPECT_TRUE(taken->held());
  release.join();

  // The run's stop ends the wait with no lock at all.
  utils::FileDescriptor third(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(third.get(), 0);
  EXPECT_NE(::flock(third.get(), LOCK_EX | LOCK_NB), 0) << "the lock taken above was not held";
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(FitLearningLock::acquire(stopped.get_token()).has_value());
}

// Learns the fit for real, in a process of its own (nothing of it is known there yet) and a
// cache folder of its own.

TEST(ModelFitLearning, ADamagedCacheIsLearnedAgainOnceByTwoLearnersAtOnce) {
  // Its folder of log files is made before the temporary folder is set.
  test_support::LogCapture::instance().clear();
  test_support::TempDir home;
  test_support::TempDir temp;
  fakes::ScopedEnv cache;
  cache.set("XDG_CACHE_HOME", home.path().string());
  fakes::ScopedEnv tmpdir;
  tmpdir.set("TMPDIR", temp.path().string());
  const auto placed = utils::get_ffmpeg_path();
  ASSERT_TRUE(placed.has_value()) << placed.error();
  // A binary of its own checksum (a byte past its end changes nothing it does), so that
  // nothing learned before about the placed one counts here.
  const fs::path ffmpeg = home.path() / "ffmpeg";
  fs::copy_file(fs::canonical(*placed), ffmpeg);
  std::ofstream(ffmpeg, std::ios::binary | std::ios::app) << '\n';
  fs::permissions(ffmpeg, fs::perms::owner_all);
  const fs::path file = cache_folder(home) / "loudness_model_fit.json";
  write_file(file, "{\"");

  bool first = false;
  bool second = false;
  {
    std::jthread one([&] { first = model_fits(ffmpeg, {}); });
    std::jthread two([&] { second = model_fits(ffmpeg, {}); });
  }
  EXPECT_TRUE(first);
  EXPECT_EQ(first, second);
  const auto lines = test_support::LogCapture::instance().lines(log_target_name);
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) {
              return line.find("The filter's model fits this ffmpeg") != std::string::npos;
            }),
            1)
      << ::testing::PrintToString(lines);
  const ModelFits fits = read_model_fits();
  ASSERT_EQ(fits.size(), 1U);
  EXPECT_EQ(fits.begin()->second, first);
  EXPECT_TRUE(fits.begin()->first.ends_with("/5")) << fits.begin()->first;
  EXPECT_EQ(test_support::file_mode(file), 0600U);
  // The probes leave nothing in the temporary folder.
  for (const auto& left : fs::directory_iterator(temp.path())) ADD_FAILURE() << "left behind: " << left.path();
}

// In a process of its own: it fills the process's database slot.
TEST(ModelFitCacheAlone, AFitKeptBesideTheDatabaseIsMovedIntoTheCache) {
  test_support::TempDir home;
  test_support::TempDir data;
  fakes::ScopedEnv cache;
  cache.set("XDG_CACHE_HOME", home.path().string());
  auto pool = database::open_database_pool(data.path());
  ASSERT_TRUE(pool.has_value()) << pool.error();
  database::global_database_slot().store(database::DatabaseState{data.path(), *pool});
  const fs::path earlier = data.path() / "loudness_model_fit.json";
  write_file(earlier, kFitText);
  // One learned already for another binary stays beside it.
  ASSERT_TRUE(store_model_fit("bb/3", false).has_value());

  EXPECT_EQ(read_model_fits(), (ModelFits{{std::string(kKey), true}, {"bb/3", false}}));
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_EQ(read_model_fits(), (ModelFits{{std::string(kKey), true}, {"bb/3", false}}));
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
