// Where a repaired copy goes and which copies are offered for repair.
#include "app/clip_repair.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

TEST(ClipRepair, RepairedCopyTakesAFreeNameBesideTheCopy) {
  test::TempDir dir;
  const fs::path broken = dir / "clip (1).mp4";
  EXPECT_EQ(app::RepairedCopyPath(broken, dir.path()), dir / "clip (1) (repaired).mp4");
  { std::ofstream(dir / "clip (1) (repaired).mp4") << "taken"; }
  // A dangling link holds its name too: nothing is written through it.
  fs::create_symlink(dir / "nowhere", dir / "clip (1) (repaired)(1).mp4");
  EXPECT_EQ(app::RepairedCopyPath(broken, dir.path()), dir / "clip (1) (repaired)(2).mp4");
}

TEST(ClipRepair, FolderMustBeAWritableFolder) {
  test::TempDir dir;
  { std::ofstream(dir / "file") << "x"; }
  EXPECT_EQ(app::RepairFolderProblem(dir.path(), {nullptr}), "");
  EXPECT_NE(app::RepairFolderProblem(dir / "file", {}), "");
  EXPECT_NE(app::RepairFolderProblem(dir / "missing", {}), "");
}

TEST(ClipRepair, OnlyTheMp4FamilyIsOffered) {
  for (const char* name : {"a.mp4", "b.MOV", "c.3gp", "d.m4v"}) EXPECT_TRUE(app::RepairableVideo(name)) << name;
  for (const char* name : {"a.avi", "b.mkv", "mp4", "c.mp4.txt"}) EXPECT_FALSE(app::RepairableVideo(name)) << name;
}

}  // namespace
}  // namespace zelvo
