/*
 * Checks ProgramFolderFor, which takes the executable's folder and a relative data path. It
 * returns the data folder when a folder exists there, and otherwise the executable's own folder.
 */
#include "core/ProgramFolder.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace {
TEST(ProgramFolder, BuildTreeUsesTheExecutablesFolder)
{
    TempTree tree;
    const QString program = tree.mkdir(QStringLiteral("build/program"));
    tree.write(QStringLiteral("build/program/x/o.cjs"));
    // No folder exists at the relative path from build/program, so the executable's folder itself
    // is returned.
    EXPECT_EQ(ProgramFolderFor(program, QStringLiteral("../share/velmora")), program);
}

TEST(ProgramFolder, InstalledProgramUsesTheDataFolder)
{
    TempTree tree;
    const QString bin = tree.mkdir(QStringLiteral("usr/bin"));
    const QString data = tree.mkdir(QStringLiteral("usr/share/velmora"));
    EXPECT_EQ(ProgramFolderFor(bin, QStringLiteral("../share/velmora")), data);
    // A file of that name is not a folder of program files.
    TempTree other;
    const QString otherBin = other.mkdir(QStringLiteral("usr/bin"));
    other.write(QStringLiteral("usr/share/velmora"));
    // A plain file in the data folder's place does not count, so the executable's folder is the
    // answer.
    EXPECT_EQ(ProgramFolderFor(otherBin, QStringLiteral("../share/velmora")), otherBin);
}
} // namespace
