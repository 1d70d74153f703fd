// Qt's own texts come in Japanese from Debian's catalogue, whatever the locale.
#include "app/qt_translation.h"

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <memory>

using namespace vantrel;

// The first two tests use the loaded translator directly and leave the application alone. The last
// one changes the default locale and installs the catalogue for the whole process without undoing
// either, so a test that needs Qt's English texts has to run before it.
class QtTranslationTest : public QObject {
    Q_OBJECT

    static QString qtDirectory() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

private Q_SLOTS:
    // Context and source together form the lookup key, so the source must match Qt's own text
    // exactly, including the & that marks the shortcut key.
    void catalogueTranslatesQtsOwnWords_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("japanese");
        QTest::newRow("context menu copy") << "QLineEdit"
                                           << "&Copy" << QStringLiteral("コピー");
        QTest::newRow("context menu paste") << "QLineEdit"
                                            << "&Paste" << QStringLiteral("貼り付け");
        QTest::newRow("standard button") << "QPlatformTheme"
                                         << "Cancel" << QStringLiteral("キャンセル");
    }
    void catalogueTranslatesQtsOwnWords() {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, japanese);
        const std::unique_ptr<QTranslator> translator = loadQtJapaneseTranslation(qtDirectory());
        QVERIFY2(translator, qPrintable(qtDirectory()));
        QCOMPARE(translator->language(), QStringLiteral("ja"));
        // The temporary byte arrays live until the end of this full expression, so the pointers
        // stay valid throughout the call.
        const QString translated =
            translator->translate(context.toLatin1().constData(), source.toLatin1().constData());
        // A substring is enough, because the translation may carry a shortcut mark next to the
        // word.
        QVERIFY2(translated.contains(japanese), qPrintable(translated));
    }

    void missingCatalogueGivesNothing() {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        QVERIFY(!loadQtJapaneseTranslation(empty.path()));
        // A file by that name that is no catalogue is refused too.
        QFile bogus(empty.filePath(kQtJapaneseCatalog + QStringLiteral(".qm")));
        QVERIFY(bogus.open(QIODevice::WriteOnly));
        bogus.write("not a catalogue");
        // Closing flushes the bytes, so the loader meets the bogus content and not an empty file.
        bogus.close();
        QVERIFY(!loadQtJapaneseTranslation(empty.path()));
    }

    // What the user sees: the text box's own context menu, under an English locale.
    void installedCatalogueReachesTheContextMenu() {
        // With English as the default, Japanese in the menu cannot be owed to the locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QLineEdit box;
        box.setText(QStringLiteral("text"));
        {
            // The caller owns the menu. Finding the English text first shows that the change below
            // comes from the installation.
            const std::unique_ptr<QMenu> before(box.createStandardContextMenu());
            QStringList texts;
            for (const QAction* action : before->actions())
                texts << action->text();
            QVERIFY2(texts.join(u'|').contains(QStringLiteral("&Copy")),
                     qPrintable(texts.join(u'|')));
        }
        QVERIFY(installQtJapaneseTranslation(*qApp));
        // A new menu is needed, since the actions get their texts when the menu is created.
        const std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions())
            texts << action->text();
        const QString all = texts.join(u'|');
        QVERIFY2(all.contains(QStringLiteral("コピー")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("貼り付け")), qPrintable(all));
        // The search leaves out the &, so an untranslated entry is found with or without its
        // shortcut mark.
        QVERIFY2(!all.contains(QStringLiteral("Copy")), qPrintable(all));
    }
};

// Widgets need a full QApplication, so the GUI-less main would not do here.
QTEST_MAIN(QtTranslationTest)
#include "test_qt_translation.moc"
