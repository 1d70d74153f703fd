// DesktopHelpViewer against QDesktopServices, with the file scheme caught by a URL handler.
#include "help/desktop_help_viewer.h"

#include <QDesktopServices>
#include <QFile>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

class DesktopHelpViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        page = dir.filePath(QStringLiteral("index.html"));
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html></html>");
    }
    void catchFileUrls() {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QTemporaryDir dir;
    QString page;
    UrlCatcher catcher;
    DesktopHelpViewer viewer;
};

TEST_F(DesktopHelpViewerTest, MissingPageIsReportedAndNothingIsOpened) {
    catchFileUrls();
    const QString missing = dir.filePath(QStringLiteral("nothing/index.html"));
    EXPECT_EQ(viewer.showPage(missing),
              QStringLiteral("ヘルプファイルが見つかりません: ") + missing);
    EXPECT_TRUE(catcher.urls.isEmpty());
}

TEST_F(DesktopHelpViewerTest, ExistingPageGoesToTheDesktopEachTime) {
    catchFileUrls();
    EXPECT_EQ(viewer.showPage(page), QString());
    EXPECT_EQ(viewer.showPage(page), QString());
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(page));
    EXPECT_EQ(catcher.urls[1], QUrl::fromLocalFile(page));
}

TEST_F(DesktopHelpViewerTest, BrowserThatCannotStartIsReported) {
    // Under the offscreen platform with no handler, openUrl starts nothing and answers false.
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    const QString error = viewer.showPage(page);
    EXPECT_TRUE(error.startsWith(QStringLiteral("ブラウザでヘルプを開けませんでした: ") + page))
        << error.toStdString();
}

} // namespace

#include "desktop_help_viewer_test.moc"
