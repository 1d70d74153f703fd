// Where the help page is looked for.
#include "help/help_viewer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// One row of the table: the directory given and the page path expected, both UTF-8 and converted
// with fromUtf8 in the test.
struct PathCase {
    const char* name;
    const char* directory;
    const char* page;
};

// GoogleTest finds this by argument-dependent lookup and shows the directory in its output instead
// of the struct's raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.directory;
}

class HelpPagePathTest : public ::testing::TestWithParam<PathCase> {};

// For "/" the result must be "/index.html", not "//index.html".
TEST_P(HelpPagePathTest, AddsASeparatorOnlyWhenMissing) {
    EXPECT_EQ(helpPagePath(QString::fromUtf8(GetParam().directory)),
              QString::fromUtf8(GetParam().page));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HelpPagePathTest,
    ::testing::Values(PathCase{"PlainDirectory", "/opt/vantrel", "/opt/vantrel/index.html"},
                      PathCase{"Root", "/", "/index.html"},
                      PathCase{"TrailingSeparator", "/opt/vantrel/", "/opt/vantrel/index.html"},
                      PathCase{"JapaneseNames", "/home/太郎/ツール",
                               "/home/太郎/ツール/index.html"}),
    [](const ::testing::TestParamInfo<PathCase>& caseInfo) {
        // GoogleTest allows only ASCII letters, digits and underscores here, and no duplicates,
        // hence a separate name even for the Japanese path.
        return std::string(caseInfo.param.name);
    });

class FindHelpPageTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    // Creates missing parents too. EXPECT is used because ASSERT cannot return from a function
    // that yields a value.
    QString makeDir(const QString& relative) {
        const QString path = root.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // Opening the file does not create its directory, so makeDir comes first.
    static void touch(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html></html>");
    }

    QTemporaryDir root;
};

// Both pages exist, so only the search order decides the result.
TEST_F(FindHelpPageTest, PrefersThePageBesideTheExecutable) {
    const QString app = makeDir("bin");
    const QString data = makeDir("share");
    makeDir("share/vantrel");
    touch(app + "/index.html");
    touch(data + "/vantrel/index.html");
    EXPECT_EQ(findHelpPage(app, {data}), app + "/index.html");
}

TEST_F(FindHelpPageTest, FallsBackToTheFirstDataDirectoryThatHasIt) {
    const QString app = makeDir("bin");
    const QString empty = makeDir("local/share");
    const QString notAFile = makeDir("odd/share");
    makeDir("odd/share/vantrel/index.html"); // a directory by that name is no page
    const QString first = makeDir("usr/share");
    const QString second = makeDir("other/share");
    makeDir("usr/share/vantrel");
    makeDir("other/share/vantrel");
    touch(first + "/vantrel/index.html");
    touch(second + "/vantrel/index.html");
    EXPECT_EQ(findHelpPage(app, {empty, notAFile, first, second}), first + "/vantrel/index.html");
    // With the order swapped the other page wins, and the trailing slash is not doubled.
    EXPECT_EQ(findHelpPage(app, {second + "/", first}), second + "/vantrel/index.html");
}

TEST_F(FindHelpPageTest, NoPageAnywhereGivesThePathBesideTheExecutable) {
    const QString app = makeDir("bin");
    const QString data = makeDir("share");
    EXPECT_EQ(findHelpPage(app, {data}), app + "/index.html");
    // An empty list of data directories gives the same fallback.
    EXPECT_EQ(findHelpPage(app, {}), app + "/index.html");
}

} // namespace
