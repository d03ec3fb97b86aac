// The compact view of a host directory against a plain map of the same
// names, through removals and additions that shift its index around.
#include "dos/host/dir_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zepho::dos {
namespace {

namespace fs = std::filesystem;

class DirViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zepho-view-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  void Touch(const std::string& name) { std::fclose(std::fopen((root_ / name).c_str(), "w")); }

  // Reads the directory and checks every name of `model` (8.3 name -> host
  // name) is found, and nothing else.
  void ExpectMatches(const DirView& view, const std::map<std::string, std::string>& model) {
    std::size_t live = 0;
    for (std::size_t i = 0; i < view.size(); ++i) {
      if (view[i].Has(ViewEntry::kDeleted)) continue;
      ++live;
      const std::string dos = view.DosName(view[i]);
      auto it = model.find(dos);
      ASSERT_NE(it, model.end()) << dos;
      EXPECT_EQ(it->second, view.Host(view[i]));
      EXPECT_EQ(view.Find(dos), i) << dos;
    }
    EXPECT_EQ(live, model.size());
  }

  fs::path root_;
};

TEST_F(DirViewTest, NamesAliasesAndIndexStayInStepThroughRemovalsAndAdditions) {
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("F" + std::to_string(i) + ".TXT");
  for (int i = 0; i < 200; ++i) names.push_back("a long name " + std::to_string(i) + ".text");
  names.push_back("readme.txt");
  names.push_back("README.TXT");  // the same 8.3 name: one of them gets an alias
  names.push_back("con.txt");
  for (const std::string& n : names) Touch(n);

  DirView view;
  const int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(view.Read(fd));
  close(fd);
  ASSERT_EQ(view.size(), names.size());

  // The model: the same names as the rule for a plain list gives them.
  std::vector<std::string> hosts;
  for (std::size_t i = 0; i < view.size(); ++i) hosts.push_back(view.Host(view[i]));
  const std::vector<std::string> dos = AssignAliases(hosts);
  std::map<std::string, std::string> model;
  for (std::size_t i = 0; i < hosts.size(); ++i) model[dos[i]] = hosts[i];
  ASSERT_EQ(model.size(), hosts.size());
  EXPECT_EQ(model.at("README.TXT"), "README.TXT");  // byte order decides
  ExpectMatches(view, model);

  std::mt19937 random(7);
  std::vector<std::size_t> order(view.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    model.erase(view.DosName(view[i]));
    view.Remove(i);
    EXPECT_EQ(view.Find(view.DosName(view[i])), DirView::kNone);
    if (k % 3 == 0) {
      // New names go in while others leave; the index grows as needed.
      const std::string name = "N" + std::to_string(k) + ".DAT";
      model[name] = name;
      view.Add(name, ToFcb(name), 0);
    }
    if (k % 7 == 0) ExpectMatches(view, model);
  }
  ExpectMatches(view, model);
}

TEST_F(DirViewTest, AnUnreadableDirectoryIsAFailureNotAnEmptyView) {
  DirView view;
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(view.Read(fd));
  close(fd);
  EXPECT_EQ(view.size(), 0u);
}

}  // namespace
}  // namespace zepho::dos
