// What Linux users expect of any command: --help and --version as the only
// argument.  Nothing else changes: with other arguments they are names.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

TEST(Conventions, HelpAndVersionAsTheOnlyArgument) {
  for (const char* program : {"zlist", "zwipe", "zfix", "zpick", "zmake"}) {
    SCOPED_TRACE(program);
    Fixture fx;
    const Snapshot before = fx.Snap();
    const RunResult dos_help = fx.Run(program, {.args = {"/?"}});
    const RunResult help = fx.Run(program, {.args = {"--help"}});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, dos_help.out);
    EXPECT_NE(help.out.find("ZEPHO Utilities"), std::string::npos);
    const RunResult version = fx.Run(program, {.args = {"--version"}});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string(program) + " (ZEPHO Utilities) 1.0\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(fx.Snap(), before) << "nothing made or changed";
  }
}

}  // namespace
}  // namespace zepho::e2e
