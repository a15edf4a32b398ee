/*
 * Tests TIniFile, a reader and writer of INI files, against files made in a temporary folder,
 * fixture files written on Windows in GBK, and writers running at the same time. Each case gets
 * its own file from newPath or fileWith, so no case sees another's changes. The reading cases fix
 * the parsing rules: names compared without case, trimming, quotes, BOM, CRLF and integer forms.
 * The writing cases compare bytes to check that only the affected line changes, that the encoding
 * and line breaks are kept, that bad names are refused and that the file is replaced as a whole.
 * The program also serves as its own writer process: main checks TST_INIFILE_WRITER first and then
 * runs writerMain instead of the tests.
 */
#include "platform/ini/TIniFile.h"
#include "util/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <limits>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// A missing or unreadable file gives an empty array, the same result as an empty file.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Truncate is set so that a shorter new content leaves no trace of the old; the result is true
// only when every byte was written.
bool writeBytes(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Decodes the whole array as UTF-8 and reports whether any invalid sequence was met; the decoded
// text itself is not used.
bool isValidUtf8(const QByteArray& data)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(data);
    return !decoder.hasError();
}

// Uses the GBK codec by name; it is applied both to the fixture and to the written file so the two
// can be compared as text.
QString decodeGbk(const QByteArray& data)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(data);
}

// Shared sample with a leading comment, a padded key and value, a value containing '=', an empty
// value, a repeated key, a commented key, a line without '=', and the same key name in a second
// section.
const QByteArray kConfig = "; settings\n"
                           "[ParamConfig]\n"
                           "Port = 8889 \n"
                           "Address=http://host:8080/a=b\n"
                           "Empty=\n"
                           "Port=1111\n"
                           ";Hidden=1\n"
                           "Loose line\n"
                           "\n"
                           "[Other]\n"
                           "Port=7\n";

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

private:
    // Holds every case file and is removed together with the test object.
    QTemporaryDir m_dir;
    int m_counter = 0;

    /// A fresh file path per case, so cases never see each other's files.
    QString newPath()
    {
        // The counter gives case1.ini, case2.ini and so on, unique within one run.
        return m_dir.filePath(u"case%1.ini"_s.arg(++m_counter));
    }

    QString fileWith(const QByteArray& content)
    {
        const QString path = newPath();
        if (!writeBytes(path, content)) {
            // A test file that cannot be written would make every later check meaningless, so the
            // whole run stops.
            qFatal("cannot write a test file");
        }
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    // --- reading ---

    void readString_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // Each row is read with the default "<default>"; readString then also decides the expected
        // valueExists result, so an empty value still counts as present.
        QTest::newRow("exact names, value trimmed") << kConfig << u"ParamConfig"_s << u"Port"_s << u"8889"_s;
        QTest::newRow("section ignores case") << kConfig << u"PARAMCONFIG"_s << u"Port"_s << u"8889"_s;
        QTest::newRow("key ignores case") << kConfig << u"ParamConfig"_s << u"pOrT"_s << u"8889"_s;
        // Port appears twice in ParamConfig, first 8889 and then 1111; the first one is expected
        // to win.
        QTest::newRow("first of two equal keys") << kConfig << u"ParamConfig"_s << u"port"_s << u"8889"_s;
        QTest::newRow("value keeps later '='")
            << kConfig << u"ParamConfig"_s << u"Address"_s << u"http://host:8080/a=b"_s;
        QTest::newRow("empty value is not the default") << kConfig << u"ParamConfig"_s << u"Empty"_s << QString();
        QTest::newRow("key of another section") << kConfig << u"Other"_s << u"Port"_s << u"7"_s;
        QTest::newRow("missing key") << kConfig << u"Other"_s << u"Address"_s << u"<default>"_s;
        QTest::newRow("missing section") << kConfig << u"Nothing"_s << u"Port"_s << u"<default>"_s;
        QTest::newRow("commented key") << kConfig << u"ParamConfig"_s << u"Hidden"_s << u"<default>"_s;
        // A key above the first header belongs to no section, not even to the one with an empty
        // name.
        QTest::newRow("key before any section")
            << QByteArray("Port=1\n[A]\nX=2\n") << QString() << u"Port"_s << u"<default>"_s;
        QTest::newRow("CRLF lines") << QByteArray("[A]\r\nK=v\r\n") << u"a"_s << u"k"_s << u"v"_s;
        QTest::newRow("blanks around section name") << QByteArray("[ A ]\nK=v\n") << u"A"_s << u"K"_s << u"v"_s;
        QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF[A]\nK=v\n") << u"A"_s << u"K"_s << u"v"_s;
        QTest::newRow("UTF-8 Chinese names") << u"[图片上传配置]\n图片目录 = D:\\图片\n"_s.toUtf8() << u"图片上传配置"_s
                                             << u"图片目录"_s << u"D:\\图片"_s;
        QTest::newRow("no final line break") << QByteArray("[A]\nK=last") << u"A"_s << u"K"_s << u"last"_s;
        // One matching pair of quotes around the whole value is removed and the inside is not
        // trimmed again: ' x ' gives " x ", while mismatched, lone or inner quotes stay.
        QTest::newRow("double quotes around the value")
            << QByteArray("[A]\nK=\"192.168.1.10\"\n") << u"A"_s << u"K"_s << u"192.168.1.10"_s;
        QTest::newRow("single quotes around the value") << QByteArray("[A]\nK=' x '\n") << u"A"_s << u"K"_s << u" x "_s;
        QTest::newRow("quotes that do not match stay") << QByteArray("[A]\nK=\"x'\n") << u"A"_s << u"K"_s << u"\"x'"_s;
        QTest::newRow("a lone quote stays") << QByteArray("[A]\nK=\"\n") << u"A"_s << u"K"_s << u"\""_s;
        QTest::newRow("quotes inside stay") << QByteArray("[A]\nK=a \"b\" c\n") << u"A"_s << u"K"_s << u"a \"b\" c"_s;
    }

    void readString()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);

        const TIniFile ini(fileWith(content));
        QCOMPARE(ini.readString(section, key, u"<default>"_s), expected);
        QCOMPARE(ini.valueExists(section, key), expected != u"<default>"_s);
    }

    void readInteger_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected");

        // Accepted forms are an optional sign with decimal digits, or hex written with 0x, 0X or
        // $; hex fills 32 bits, so $FFFFFFFF wraps to -1.
        QTest::newRow("decimal") << u"8889"_s << 8889;
        QTest::newRow("blanks around") << u"  42  "_s << 42;
        QTest::newRow("negative") << u"-7"_s << -7;
        QTest::newRow("plus sign") << u"+7"_s << 7;
        QTest::newRow("0x hex") << u"0x1F"_s << 31;
        QTest::newRow("0X hex") << u"0X1f"_s << 31;
        QTest::newRow("dollar hex") << u"$ff"_s << 255;
        QTest::newRow("dollar hex fills 32 bits") << u"$FFFFFFFF"_s << -1;
        QTest::newRow("largest int") << u"2147483647"_s << 2147483647;
        QTest::newRow("smallest int") << u"-2147483648"_s << std::numeric_limits<int>::min();
        // Values that do not convert give the default (-99).
        QTest::newRow("empty") << QString() << -99;
        // Anything else gives the default -99, including values just past the int range such as
        // 2147483648 or a 33-bit hex value.
        QTest::newRow("letters") << u"abc"_s << -99;
        QTest::newRow("trailing letters") << u"12abc"_s << -99;
        QTest::newRow("inner blank") << u"1 2"_s << -99;
        QTest::newRow("decimal point") << u"1.5"_s << -99;
        QTest::newRow("bare hex prefix") << u"$"_s << -99;
        QTest::newRow("two signs") << u"--1"_s << -99;
        QTest::newRow("past int range") << u"2147483648"_s << -99;
        QTest::newRow("hex past 32 bits") << u"$100000000"_s << -99;
        QTest::newRow("full-width digits") << u"１２"_s << -99;
    }

    void readInteger()
    {
        QFETCH(QString, value);
        QFETCH(int, expected);

        // Each row puts its value into a fresh file as ParamConfig/Port.
        const TIniFile ini(fileWith(u"[ParamConfig]\nPort=%1\n"_s.arg(value).toUtf8()));
        QCOMPARE(ini.readInteger(u"ParamConfig"_s, u"Port"_s, -99), expected);
    }

    void readBool_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");

        // Numbers are true unless 0, the words true and false are matched without case, and any
        // other text gives the default.
        QTest::newRow("1") << u"1"_s << false << true;
        QTest::newRow("0") << u"0"_s << true << false;
        QTest::newRow("any non-zero") << u"-3"_s << false << true;
        QTest::newRow("true word") << u"True"_s << false << true;
        QTest::newRow("false word") << u"FALSE"_s << true << false;
        QTest::newRow("garbage gives default true") << u"yes please"_s << true << true;
        QTest::newRow("garbage gives default false") << u"yes please"_s << false << false;
    }

    void readBool()
    {
        QFETCH(QString, value);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);

        const TIniFile ini(fileWith(u"[A]\nFlag=%1\n"_s.arg(value).toUtf8()));
        QCOMPARE(ini.readBool(u"A"_s, u"Flag"_s, defaultValue), expected);
    }

    void listsSectionsAndKeys()
    {
        // The header added in lower case adds no new section name; readSection is expected to
        // return the keys of the first ParamConfig block, with Port listed once and without Late
        // or the line lacking '='.
        const TIniFile ini(fileWith(kConfig + "[paramconfig]\nLate=1\n"));
        QCOMPARE(ini.readSections(), QStringList({u"ParamConfig"_s, u"Other"_s}));
        QCOMPARE(ini.readSection(u"PARAMCONFIG"_s), QStringList({u"Port"_s, u"Address"_s, u"Empty"_s}));
        QVERIFY(ini.sectionExists(u"other"_s));
        QVERIFY(!ini.sectionExists(u"Nothing"_s));
        QVERIFY(ini.readSection(u"Nothing"_s).isEmpty());
    }

    void missingFileReadsDefaults()
    {
        // The folder does not exist, so every read falls back to its default.
        const TIniFile ini(m_dir.filePath(u"no-such-folder/Config.ini"_s));
        QCOMPARE(ini.readString(u"ParamConfig"_s, u"Address"_s, u"d"_s), u"d"_s);
        QCOMPARE(ini.readInteger(u"ParamConfig"_s, u"Port"_s, 8889), 8889);
        QCOMPARE(ini.readBool(u"ParamConfig"_s, u"Flag"_s, true), true);
        QVERIFY(!ini.sectionExists(u"ParamConfig"_s));
        QVERIFY(ini.readSections().isEmpty());
    }

    // Nothing is cached: after a rewrite the next read gives 2, and after removal it gives the
    // default.
    void readsAfreshAtEachCall()
    {
        const QString path = fileWith("[ParamConfig]\nPort=1\n");
        const TIniFile ini(path);
        QCOMPARE(ini.readInteger(u"ParamConfig"_s, u"Port"_s), 1);
        QVERIFY(writeBytes(path, "[ParamConfig]\nPort=2\n"));
        QCOMPARE(ini.readInteger(u"ParamConfig"_s, u"Port"_s), 2);
        QVERIFY(QFile::remove(path));
        QCOMPARE(ini.readInteger(u"ParamConfig"_s, u"Port"_s, 8889), 8889);
    }

    // --- files written on Windows ---

    void readsGbkFileFromWindows()
    {
        // TestUtil::fixture gives the path of a file kept with the tests.
        const TIniFile ini(TestUtil::fixture(u"platform/ini/windows-gbk.ini"_s));
        QCOMPARE(ini.readString(u"图片上传配置"_s, u"图片目录"_s), u"D:\\图片\\上传"_s);
        QCOMPARE(ini.readInteger(u"图片上传配置"_s, u"上传间隔"_s), 30);
        // Names in the GBK file are also matched without case.
        QCOMPARE(ini.readInteger(u"paramconfig"_s, u"port"_s), 8889);
        QCOMPARE(ini.readSections(), QStringList({u"ParamConfig"_s, u"图片上传配置"_s}));
        QCOMPARE(ini.readSection(u"图片上传配置"_s), QStringList({u"图片目录"_s, u"上传间隔"_s}));
    }

    void gbkFileStaysGbkWhenWritten()
    {
        const QByteArray original = readBytes(TestUtil::fixture(u"platform/ini/windows-gbk.ini"_s));
        QVERIFY(!original.isEmpty());
        const QString path = fileWith(original);

        TIniFile ini(path);
        QVERIFY(ini.writeString(u"图片上传配置"_s, u"上传间隔"_s, u"60"_s));
        QVERIFY(ini.writeString(u"图片上传配置"_s, u"备注"_s, u"新值"_s));

        const QByteArray written = readBytes(path);
        // The written file must not decode as valid UTF-8, since its Chinese text is expected to
        // stay in GBK bytes.
        QVERIFY2(!isValidUtf8(written), "the file was converted to UTF-8");
        QString expected = decodeGbk(original);
        // Expected text: the old padded line becomes the compact new one, and the new key follows
        // it in the same section, with the file's CRLF breaks.
        expected.replace(u"上传间隔 = 30 \r\n"_s, u"上传间隔=60\r\n备注=新值\r\n"_s);
        QCOMPARE(decodeGbk(written), expected);
        QCOMPARE(ini.readString(u"图片上传配置"_s, u"备注"_s), u"新值"_s);
    }

    void chineseNamesWrittenPlain()
    {
        const QString path = newPath();
        TIniFile ini(path);
        QVERIFY(ini.writeString(u"图片上传配置"_s, u"图片目录"_s, u"/home/用户/图片"_s));

        const QByteArray written = readBytes(path);
        // A new file is written as UTF-8 with LF breaks and no BOM, and the names are written as
        // given.
        QCOMPARE(written, u"[图片上传配置]\n图片目录=/home/用户/图片\n"_s.toUtf8());
        QCOMPARE(ini.readString(u"图片上传配置"_s, u"图片目录"_s), u"/home/用户/图片"_s);
    }

    // --- writing ---

    void writeChangesOnlyItsLine_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        const QByteArray base = "; comment\n[A]\nX = 1\n; inner\nY=2\n\n[B]\nZ=3\n";
        // The existing key is matched without case, keeps its spelling and place, and only its
        // value is rewritten, without padding; comments and blank lines stay.
        QTest::newRow("existing key keeps its spelling and place")
            << base << u"a"_s << u"x"_s << u"9"_s << QByteArray("; comment\n[A]\nX=9\n; inner\nY=2\n\n[B]\nZ=3\n");
        // A new key goes after the section's last key line, before the blank line that ends the
        // section.
        QTest::newRow("new key after the section's last line")
            << base << u"A"_s << u"New"_s << u"v"_s
            << QByteArray("; comment\n[A]\nX = 1\n; inner\nY=2\nNew=v\n\n[B]\nZ=3\n");
        QTest::newRow("new key in the last section")
            << base << u"B"_s << u"W"_s << u"4"_s
            << QByteArray("; comment\n[A]\nX = 1\n; inner\nY=2\n\n[B]\nZ=3\nW=4\n");
        // A new section is added at the end, after a blank line.
        QTest::newRow("new section at the end") << base << u"C"_s << u"K"_s << u"v"_s << base + "\n[C]\nK=v\n";
        QTest::newRow("CRLF kept") << QByteArray("[A]\r\nX=1\r\n\r\n[B]\r\nZ=3\r\n") << u"A"_s << u"Y"_s << u"2"_s
                                   << QByteArray("[A]\r\nX=1\r\nY=2\r\n\r\n[B]\r\nZ=3\r\n");
        QTest::newRow("no final line break")
            << QByteArray("[A]\nX=1") << u"A"_s << u"Y"_s << u"2"_s << QByteArray("[A]\nX=1\nY=2\n");
        QTest::newRow("BOM kept") << QByteArray("\xEF\xBB\xBF[A]\nX=1\n") << u"A"_s << u"X"_s << u"2"_s
                                  << QByteArray("\xEF\xBB\xBF[A]\nX=2\n");
        // Line breaks in a value become spaces ("\r\n" gives two), so text after them stays inside
        // the value instead of forming a new key.
        QTest::newRow("line break in a value cannot add a key")
            << QByteArray("[A]\nX=1\n") << u"A"_s << u"X"_s << u"a\r\nEvil=1"_s << QByteArray("[A]\nX=a  Evil=1\n");
        // An empty file gets a header and the key, with LF breaks.
        QTest::newRow("empty file") << QByteArray() << u"A"_s << u"X"_s << u"1"_s << QByteArray("[A]\nX=1\n");
    }

    void writeChangesOnlyItsLine()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);

        const QString path = fileWith(before);
        TIniFile ini(path);
        QVERIFY(ini.writeString(section, key, value));
        QCOMPARE(readBytes(path), after);
    }

    void typedWritesReadBack()
    {
        // The path points into a folder that does not exist.
        const QString path = m_dir.filePath(u"typed/"_s); // folder missing: the write must fail, not crash
        TIniFile bad(path + u"Config.ini"_s);
        QVERIFY(!bad.writeInteger(u"ParamConfig"_s, u"Port"_s, 1));

        TIniFile ini(newPath());
        QVERIFY(ini.writeInteger(u"ParamConfig"_s, u"Port"_s, -8889));
        QVERIFY(ini.writeBool(u"ParamConfig"_s, u"On"_s, true));
        QVERIFY(ini.writeBool(u"ParamConfig"_s, u"Off"_s, false));
        QCOMPARE(ini.readInteger(u"ParamConfig"_s, u"Port"_s), -8889);
        // writeBool is expected to store true as "1".
        QCOMPARE(ini.readString(u"ParamConfig"_s, u"On"_s), u"1"_s);
        QCOMPARE(ini.readBool(u"ParamConfig"_s, u"Off"_s, true), false);
    }

    void rejectsNamesThatBreakTheFile_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");

        QTest::newRow("empty section") << QString() << u"K"_s;
        QTest::newRow("empty key") << u"A"_s << u"  "_s;
        // A section name holding ']' and line breaks would add a key and a new header, and empty
        // or blank names would leave nothing to match.
        QTest::newRow("']' in section") << u"A]\nK=1\n[B"_s << u"K"_s;
        QTest::newRow("'=' in key") << u"A"_s << u"K=V"_s;
        QTest::newRow("line break in key") << u"A"_s << u"K\nL"_s;
        QTest::newRow("key looks like a section") << u"A"_s << u"[B]"_s;
    }

    void rejectsNamesThatBreakTheFile()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);

        const QByteArray before = "[A]\nX=1\n";
        const QString path = fileWith(before);
        TIniFile ini(path);
        QVERIFY(!ini.writeString(section, key, u"1"_s));
        // A refused write leaves the file byte for byte as it was.
        QCOMPARE(readBytes(path), before);
    }

    void eraseAndDelete()
    {
        const QString path = fileWith("; top\n[A]\nX=1\nY=2\n[B]\nZ=3\n[a]\nW=4\n");
        TIniFile ini(path);

        // Section and key are matched without case; only the Y line goes.
        QVERIFY(ini.deleteKey(u"a"_s, u"y"_s));
        QCOMPARE(readBytes(path), QByteArray("; top\n[A]\nX=1\n[B]\nZ=3\n[a]\nW=4\n"));
        // A missing key or a missing section still counts as success.
        QVERIFY(ini.deleteKey(u"A"_s, u"Missing"_s));
        QVERIFY(ini.deleteKey(u"Missing"_s, u"X"_s));

        // Both sections of that name go, so it really reads as absent.
        QVERIFY(ini.eraseSection(u"A"_s));
        // The top comment stays, while both the [A] and the [a] blocks are removed with their
        // keys.
        QCOMPARE(readBytes(path), QByteArray("; top\n[B]\nZ=3\n"));
        QVERIFY(!ini.sectionExists(u"A"_s));
        QVERIFY(ini.eraseSection(u"Missing"_s));
    }

    void replacesTheFileAtomically()
    {
        const QByteArray before = "[A]\nX=1\n";
        const QString path = fileWith(before);
        // Opened before the write, to see what a reader that already had the file open gets.
        QFile oldReader(path);
        QVERIFY(oldReader.open(QIODevice::ReadOnly));

        TIniFile ini(path);
        QVERIFY(ini.writeString(u"A"_s, u"X"_s, u"2"_s));

        // A reader that had the file open still sees the whole old file: the new one was put in its place.
        QCOMPARE(oldReader.readAll(), before);
        QCOMPARE(readBytes(path), QByteArray("[A]\nX=2\n"));
        const QString name = QFileInfo(path).fileName();
        // Only the target name matches the pattern, so no temporary file was left next to it.
        QCOMPARE(QDir(m_dir.path()).entryList({name + u"*"_s}, QDir::Files), QStringList {name}); // no leftovers
    }

    void concurrentWritersLoseNothing()
    {
        const QString path = newPath();
        constexpr int kPerThread = 40;
        // Each thread uses its own TIniFile on the same path and writes 40 distinct keys; a lost
        // update between the two would leave fewer than 80 keys.
        auto writer = [path](const QString& prefix) {
            TIniFile ini(path);
            for (int i = 0; i < kPerThread; ++i) {
                ini.writeInteger(u"Keys"_s, prefix + QString::number(i), i);
            }
        };
        // QThread::create binds the prefix argument, and unique_ptr deletes each thread after it
        // has been waited for.
        std::unique_ptr<QThread> a(QThread::create(writer, u"a"_s));
        std::unique_ptr<QThread> b(QThread::create(writer, u"b"_s));
        a->start();
        b->start();
        QVERIFY(a->wait());
        QVERIFY(b->wait());
        QCOMPARE(TIniFile(path).readSection(u"Keys"_s).size(), 2 * kPerThread);
    }

    void concurrentProcessesLoseNothing_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("encoding"); // of the file after the writes

        QTest::newRow("new file") << QByteArray() << QByteArray("UTF-8");
        // A GB18030 file with a comment and CRLF breaks, to check that both the encoding and the
        // comment survive many rewrites made at the same time.
        QTest::newRow("GBK file from Windows with a comment")
            << QByteArray(QStringEncoder("GB18030").encode(u"; 版本\r\n[version]\r\n运单=1\r\n"_s))
            << QByteArray("GB18030");
    }

    void concurrentProcessesLoseNothing()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, encoding);
        // An empty before value starts the case with no file at all.
        const QString path = before.isEmpty() ? newPath() : fileWith(before);
        // Each process reads, changes and replaces the whole file, many times, at the same time as the others.
        constexpr int kProcesses = 8;
        constexpr int kPerProcess = 25;
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int p = 0; p < kProcesses; ++p) {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"TST_INIFILE_WRITER"_s, path);
            // Each process has its own prefix, e.g. process 3 writes 模板3-0 to 模板3-24, so every key
            // has exactly one writer.
            env.insert(u"TST_INIFILE_PREFIX"_s, u"模板%1-"_s.arg(p));
            env.insert(u"TST_INIFILE_COUNT"_s, QString::number(kPerProcess));
            process->setProcessEnvironment(env);
            // Each child is this program, and the variables set above make its main run
            // writerMain.
            process->start(QCoreApplication::applicationFilePath(), {});
            writers.push_back(std::move(process));
        }
        for (const auto& process : writers) {
            QVERIFY(process->waitForFinished(60000));
            QCOMPARE(process->exitCode(), 0);
        }
        const TIniFile ini(path);
        for (int p = 0; p < kProcesses; ++p) {
            for (int i = 0; i < kPerProcess; ++i) {
                // Every key of every process must hold its own index; -1 marks a lost write.
                QCOMPARE(ini.readInteger(u"version"_s, u"模板%1-%2"_s.arg(p).arg(i), -1), i);
            }
        }
        const QByteArray after = readBytes(path);
        if (!before.isEmpty()) {
            // Compares the first line up to and including its CRLF, which is the comment line.
            QVERIFY(after.startsWith(before.left(before.indexOf("\r\n") + 2))); // the comment line kept
            QCOMPARE(ini.readInteger(u"version"_s, u"运单"_s), 1);
        }
        // Decodes the whole file in one stateless pass, so any byte that is invalid in the
        // expected encoding sets hasError.
        QStringDecoder decoder(encoding.constData(), QStringConverter::Flag::Stateless);
        // 模板7-24 is the last key of the last process.
        QVERIFY(QString(decoder.decode(after)).contains(u"模板7-24=24"_s));
        QVERIFY(!decoder.hasError());
        const QString name = QFileInfo(path).fileName();
        // The leading '*' together with QDir::Hidden also finds hidden lock or temporary files
        // whose names contain the file's name.
        QCOMPARE(QDir(m_dir.path()).entryList({u"*"_s + name + u"*"_s}, QDir::Files | QDir::Hidden),
            QStringList {name}); // no lock or temporary file left
    }
};

/// A writer process of concurrentProcessesLoseNothing: writes its keys one by one, then ends.
int writerMain()
{
    // Path, prefix and count come from the parent's environment; a missing count reads as 0, so no
    // write is made.
    TIniFile ini(qEnvironmentVariable("TST_INIFILE_WRITER"));
    const QString prefix = qEnvironmentVariable("TST_INIFILE_PREFIX");
    const int count = qEnvironmentVariableIntValue("TST_INIFILE_COUNT");
    for (int i = 0; i < count; ++i) {
        // A failed write ends the process with code 1, which the parent's exit-code check reports.
        if (!ini.writeInteger(u"version"_s, prefix + QString::number(i), i)) {
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    // Checked before QCoreApplication is created, so a writer child does no test setup.
    if (qEnvironmentVariableIsSet("TST_INIFILE_WRITER")) {
        return writerMain();
    }
    QCoreApplication app(argc, argv);
    TestIniFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_inifile.moc"
