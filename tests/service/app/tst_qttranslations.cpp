// Qt's own texts (standard buttons, the print dialog) in the system language, as both programs load them.
#include "platform/ui/QtTranslations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

// Each slot builds real Qt widgets and compares the text a user would see with the expected
// Chinese. The slots run only after initTestCase has installed the translations.
class TestQtTranslations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before any other slot. A failure here skips every test in the class,
    // because without the installed catalogue every later comparison would fail.
    void initTestCase();
    // Each row pairs a standard button, carried as an int and cast back in the test, with the text
    // it should show.
    void standardButtonsReadChinese_data();
    void standardButtonsReadChinese();
    void printDialogReadsChinese();

private:
    /// Saves a screenshot of @p widget when TST_SCREENSHOT_DIR names a folder (for the documentation).
    static void keepScreenshot(QWidget& widget, const QString& name);
};

void TestQtTranslations::initTestCase()
{
    // QtTranslations::install must return true to continue. The message names the catalogue file
    // and the package that ships it, so a missing install is easy to spot.
    QVERIFY2(QtTranslations::install(*qApp), "qtbase_zh_CN.qm not found: is qt6-translations-l10n installed?");
}

void TestQtTranslations::standardButtonsReadChinese_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");

    QTest::newRow("OK") << int(QMessageBox::Ok) << u"确定"_s;
    QTest::newRow("Yes") << int(QMessageBox::Yes) << u"是"_s;
    QTest::newRow("No") << int(QMessageBox::No) << u"否"_s;
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << u"取消"_s;
}

void TestQtTranslations::standardButtonsReadChinese()
{
    QFETCH(int, button);
    QFETCH(QString, text);

    // The box holds all four buttons, so every data row can look up its own button. The text is
    // stripped in order: "是(&Y)" loses '&' to become "是(Y)", then loses "(Y)" to become "是".
    QMessageBox box(QMessageBox::Question,
        u"系统提示"_s,
        u"报表运单-标准已修改，是否保存？"_s,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok);
    // Shortcut markers ("是(&Y)") are not part of what the user reads.
    QCOMPARE(
        box.button(QMessageBox::StandardButton(button))->text().remove(u'&').remove(u"(Y)"_s).remove(u"(N)"_s), text);

    // Only the Yes row saves a screenshot, so the image is written once per run rather than once
    // for each of the four rows.
    if (button == QMessageBox::Yes) {
        QMessageBox shown(QMessageBox::Question,
            u"系统提示"_s,
            u"报表运单-标准已修改，是否保存？"_s,
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        shown.show();
        // The window must be exposed before keepScreenshot grabs it; otherwise the grab may not
        // match what the user sees.
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        keepScreenshot(shown, u"qt-zh-messagebox.png"_s);
        shown.close();
    }
}

void TestQtTranslations::printDialogReadsChinese()
{
    QPrinter printer;
    QPrintDialog dialog(&printer);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), u"打印"_s);
    // The texts of all buttons and labels are joined with '|' into one string, so each expected
    // word only has to appear somewhere in the dialog.
    QStringList texts;
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        texts << button->text().remove(u'&');
    }
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        texts << label->text().remove(u'&');
    }
    const QString all = texts.join(u'|');
    for (const QString& expected : {u"打印"_s, u"取消"_s, u"属性"_s, u"份数"_s}) {
        QVERIFY2(all.contains(expected), qPrintable(expected + u" not in "_s + all));
    }
    // The English words must be absent. This catches a dialog that mixes translated and
    // untranslated texts.
    QVERIFY2(!all.contains(u"Cancel"_s) && !all.contains(u"Properties"_s), qPrintable(all));
    // With its options open, as a user sees the copies and page range.
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (button->text().startsWith(u"选项"_s)) {
            button->click();
        }
    }
    // The 50 ms wait lets the event loop handle the click before the grab.
    QTest::qWait(50);
    keepScreenshot(dialog, u"qt-zh-printdialog.png"_s);
    dialog.close();
}

// When the variable is unset or empty, this does nothing. A failed save fails the current test,
// but QVERIFY only returns from this helper, so the caller goes on.
void TestQtTranslations::keepScreenshot(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("TST_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QVERIFY(widget.grab().save(QDir(dir).filePath(name)));
    }
}

int main(int argc, char** argv)
{
    // A Chinese desktop: the language comes from the environment, read when the application starts.
    qputenv("LANG", "zh_CN.UTF-8");
    // LC_ALL takes precedence over LANG in locale lookup. Setting all three keeps an outer
    // environment from overriding the Chinese locale.
    qputenv("LC_ALL", "zh_CN.UTF-8");
    qputenv("LANGUAGE", "zh_CN");
    // The variables must be set before this constructor runs. That is why main is written by hand
    // instead of using QTEST_MAIN.
    QApplication app(argc, argv);
    TestQtTranslations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qttranslations.moc"
