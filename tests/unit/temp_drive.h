// Fixtures for tests that reach real files through the platform layer: a
// temporary tree mapped as drive C:, and environment variables put back
// as they were.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "dos/internal.h"

namespace zepho::test {

// Sets an environment variable for a test; the value it had (or its
// absence) comes back when the object goes.
class SavedEnvVar {
 public:
  explicit SavedEnvVar(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~SavedEnvVar() { Restore(); }
  SavedEnvVar(const SavedEnvVar&) = delete;
  SavedEnvVar& operator=(const SavedEnvVar&) = delete;

  void Restore() { Set(saved_ ? saved_->c_str() : nullptr); }

  // nullptr unsets it.
  void Set(const char* value) {
    if (value != nullptr)
      setenv(name_, value, 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A temporary tree for each test; Map() makes it drive C: and the working
// directory.  Afterwards the working directory is put back and the tree
// removed, whatever modes the test left on it.
class TempDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zepho-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    fs::current_path(old_cwd_);
    // The default table again (C: is /), so that a later test in the same
    // process never meets a drive whose tree is gone.
    EXPECT_EQ(dos::ConfigureDrives(""), "");
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root_, ec))
      if (!e.is_symlink()) chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    fs::remove_all(root_, ec);
  }

  // Writes a file below the root, making its directories.
  void Put(const std::string& rel, const std::string& data, mode_t mode = 0644) {
    const std::filesystem::path p = std::filesystem::path(root_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    chmod(p.c_str(), mode);
  }
  // A file's bytes; none when there is no such file.
  std::optional<std::string> Get(const std::string& rel) const {
    const std::filesystem::path p = std::filesystem::path(root_) / rel;
    if (!std::filesystem::exists(p)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A fresh drive table, as a new run of a program would have, with the
  // working directory at `cwd_rel` below the root.
  void Map(const std::string& cwd_rel = "") {
    std::filesystem::current_path(std::filesystem::path(root_) / cwd_rel);
    ASSERT_EQ(dos::ConfigureDrives("C=" + root_), "");
  }

  std::string root_;
  std::filesystem::path old_cwd_;
};

}  // namespace zepho::test
