// The membership card's block forms and bank-slot encodings, and the reader families' status texts.
#include "readers/idcard/SrIdCard.h"
#include "readers/idcard/TIDCardRead.h"
#include "readers/onecard/TQxOneCard.h"

#include <QTest>

// Checks TQxOneCard's block conversions, the card text record, the bank-slot build, decode and
// block table, and the status texts of SrIdCard and TIDCardRead. Each data-driven slot pairs with
// a _data slot whose rows QFETCH reads by column name.
class TestCardEncoding : public QObject
{
    Q_OBJECT

private slots:
    void conversions_data();
    void conversions();
    void decimalPairsRefuseLetters();
    void records_data();
    void records();
    void bankSlot_data();
    void bankSlot();
    void slotTable();
    void statusTexts();
};

void TestCardEncoding::conversions_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");

    // Fill removal: upper-case F digits in hexadecimal form, 0xFF bytes in text form.
    QTest::newRow("hex fill") << "TrimPadding hex" << QByteArray("0012FFFF") << QByteArray("0012");
    // Only upper-case F counts as fill, so lower-case ff stays as data.
    QTest::newRow("lower-case f is data") << "TrimPadding hex" << QByteArray("12ff") << QByteArray("12ff");
    QTest::newRow("all fill hex") << "TrimPadding hex" << QByteArray(32, 'F') << QByteArray();
    QTest::newRow("text fill") << "TrimPadding text" << QByteArray("ab\xFF\xFF") << QByteArray("ab");
    QTest::newRow("all fill text") << "TrimPadding text" << QByteArray(16, '\xFF') << QByteArray();
    // PadBlock fills with upper-case F up to 32 characters, here 4 characters plus 28 F, and cuts
    // anything longer to its first 32.
    QTest::newRow("pad short") << "PadBlock" << QByteArray("0012") << QByteArray("0012") + QByteArray(28, 'F');
    QTest::newRow("pad cuts at 32") << "PadBlock" << QByteArray(40, '1') << QByteArray(32, '1');
    // Worked through: the pairs 11, 01 and 99 become 0B, 01 and 63, and the odd trailing 0 is
    // dropped.
    QTest::newRow("pairs to hex") << "DecPairsToHex" << QByteArray("1101990") << QByteArray("0B0163");
    // Lower-case hex is read and FF becomes the three digits 255. With the odd trailing 0 dropped,
    // the result is 11, 01, 99, 255.
    QTest::newRow("hex to pairs") << "HexToDecPairs" << QByteArray("0b0163FF0") << QByteArray("110199255");
    // 41 and 42 become A and B, and the lone 5 is dropped.
    QTest::newRow("hex to text") << "HexToText" << QByteArray("41425") << QByteArray("AB");
    // Each byte becomes two upper-case hex digits: 0x01 as 01, Z as 5A and 0xFF as FF.
    QTest::newRow("text to hex") << "StrToHex" << QByteArray("\x01Z\xFF") << QByteArray("015AFF");
}

void TestCardEncoding::conversions()
{
    QFETCH(QString, function);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QByteArray actual;
    // The function column selects the call; any name not matched falls through to StrToHex.
    if (function == QLatin1String("TrimPadding hex")) {
        actual = TQxOneCard::TrimPadding(input, false);
    } else if (function == QLatin1String("TrimPadding text")) {
        actual = TQxOneCard::TrimPadding(input, true);
    } else if (function == QLatin1String("PadBlock")) {
        actual = TQxOneCard::PadBlock(input);
    } else if (function == QLatin1String("DecPairsToHex")) {
        actual = TQxOneCard::DecPairsToHex(input);
    } else if (function == QLatin1String("HexToDecPairs")) {
        actual = TQxOneCard::HexToDecPairs(input);
    } else if (function == QLatin1String("HexToText")) {
        actual = TQxOneCard::HexToText(input);
    } else {
        actual = TQxOneCard::StrToHex(input);
    }
    QCOMPARE(actual, output);
}

void TestCardEncoding::decimalPairsRefuseLetters()
{
    // Letters and a minus sign are refused with an exception rather than converted.
    QVERIFY_THROWS_EXCEPTION(EOneCardError, TQxOneCard::DecPairsToHex("12A4"));
    QVERIFY_THROWS_EXCEPTION(EOneCardError, TQxOneCard::DecPairsToHex("-1"));
    // A phone block whose count is not a number.
    QVERIFY_THROWS_EXCEPTION(EOneCardError, TQxOneCard::DecodeBankSlot({}, {}, {}, "X1123"));
}

void TestCardEncoding::records_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("record");
    // A record is one length byte followed by at most 15 bytes of text. Nine characters give 0x09
    // and then the text, and empty text gives a single zero byte.
    QTest::newRow("membership number") << "QX2024001" << QByteArray("\x09QX2024001");
    QTest::newRow("empty") << "" << QByteArray(1, '\0');
    QTest::newRow("15 bytes fit") << "ABCDEFGHIJKLMNO"
                                  << QByteArray("\x0F"
                                                "ABCDEFGHIJKLMNO");
    // The length byte keeps the full length, 17 = 0x11, while only the first 15 bytes follow.
    QTest::newRow("cut at 15 bytes, full length kept") << "ABCDEFGHIJKLMNOPQ"
                                                       << QByteArray("\x11"
                                                                     "ABCDEFGHIJKLMNO");
    // 8 Chinese characters take 16 bytes: the eighth does not fit and is not cut in half.
    QTest::newRow("whole GBK characters") << QStringLiteral("一二三四五六七八")
                                          << QByteArray("\x10") + QByteArray::fromHex("D2BBB6FEC8FDCBC4CEE5C1F9C6DF");
    // 300 characters give a length byte of 300 mod 256 = 44 = 0x2C.
    QTest::newRow("length modulo 256") << QString(300, u'a') << QByteArray("\x2C") + QByteArray(15, 'a');
}

void TestCardEncoding::records()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, record);
    QCOMPARE(TQxOneCard::TextRecord(text), record);
}

void TestCardEncoding::bankSlot_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("idCard");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("readAccount");
    QTest::addColumn<QString>("readPhone");

    // clang-format off
    QTest::newRow("18 with X") << "6222" << "张三" << "11010519491231002X" << "138" << true << "6222" << "138";
    // A lower-case x is accepted like an upper-case X in an 18-character identity number.
    QTest::newRow("18 with x") << "6222" << "a" << "11010519491231002x" << "138" << true << "6222" << "138";
    // 15-digit and other odd-length identity numbers under 16 characters are refused.
    QTest::newRow("15 digits, odd") << "6222" << "a" << "110105491231002" << "138" << false << "" << "";
    QTest::newRow("odd under 16") << "6222" << "a" << "1101051" << "138" << false << "" << "";
    // Of these two 16-digit numbers, the one ending 15 is refused and the one ending 16 accepted.
    QTest::newRow("16 digits ending 15") << "6222" << "a" << "1101051949123115" << "138" << false << "" << "";
    QTest::newRow("16 digits ending 16") << "6222" << "a" << "1101051949123116" << "138" << true << "6222" << "138";
    // Identity numbers of up to 24 characters fit; 25 are refused.
    QTest::newRow("past 24 characters") << "6222" << "a" << "1101051949123100ABCDEFGHI" << "1" << false << "" << "";
    QTest::newRow("24 characters") << "6222" << "a" << "1101051949123100ABCDEFGH" << "1" << true << "6222" << "1";
    QTest::newRow("rest ending in F digit") << "6222" << "a" << "1101051949123100O" << "1" << false << "" << "";
    // A blank identity number is accepted and reads back as the empty trimmed value.
    QTest::newRow("blank identity number reads back empty") << "6222" << "a" << "  " << "1" << true << "6222" << "1";
    // Values are trimmed before encoding, so surrounding blanks and tabs never reach the blocks.
    QTest::newRow("trimmed values") << " 6222 " << " a " << " 11010519491231002X\t" << " 1 " << true << "6222" << "1";
    // Account and phone must be digits only; a letter or an inner blank makes the build fail.
    QTest::newRow("account with a letter") << "62A2" << "a" << "11010519491231002X" << "1" << false << "" << "";
    QTest::newRow("phone with a blank inside") << "6222" << "a" << "11010519491231002X" << "1 3" << false << "" << "";
    // An odd-length account still reads back without its fill.
    QTest::newRow("odd account keeps one F") << "12345" << "a" << "11010519491231002X" << "1" << true << "12345" << "1";
    // An account or phone longer than 30 digits is kept as its first 30, while a phone of 100
    // digits is refused outright.
    QTest::newRow("over 30 digits stored as 30") << QString(35, u'1') << "a" << "11010519491231002X"
        << QString(40, u'2') << true << QString(30, u'1') << QString(30, u'2');
    QTest::newRow("phone over 99 digits") << "1" << "a" << "11010519491231002X" << QString(100, u'2') << false << ""
        << "";
    // clang-format on
}

void TestCardEncoding::bankSlot()
{
    QFETCH(QString, account);
    QFETCH(QString, name);
    QFETCH(QString, idCard);
    QFETCH(QString, phone);
    QFETCH(bool, valid);
    QFETCH(QString, readAccount);
    QFETCH(QString, readPhone);
    BankSlotImage image;
    // BuildBankSlot returns whether the values could be encoded; on failure the image is not
    // examined.
    QCOMPARE(TQxOneCard::BuildBankSlot(account, name, idCard, phone, image), valid);
    if (!valid) {
        return;
    }
    // Every block of a valid image is a full 32-character block.
    for (const QByteArray& block : {image.account, image.name, image.identity, image.phone}) {
        QCOMPARE(block.size(), 32);
    }
    // The round trip strips fill from the three hex blocks and turns the name block back into text
    // before stripping its 0xFF fill. Name and identity must then come back as the trimmed input.
    const BankSlotValues back = TQxOneCard::DecodeBankSlot(TQxOneCard::TrimPadding(image.account, false),
        TQxOneCard::TrimPadding(TQxOneCard::HexToText(image.name), true),
        TQxOneCard::TrimPadding(image.identity, false),
        TQxOneCard::TrimPadding(image.phone, false));
    QCOMPARE(back.account, readAccount);
    QCOMPARE(back.name, name.trimmed());
    QCOMPARE(back.idCard, idCard.trimmed());
    QCOMPARE(back.phone, readPhone);
}

void TestCardEncoding::slotTable()
{
    // Columns: bank ID, account sector, account block, detail sector, name block, identity block
    // and phone block. In every row the account sector is the bank ID divided by four rounded
    // down, the account block equals the bank ID, the name block is four times the detail sector,
    // and the three detail blocks are consecutive.
    const int table[][7] = {
        {1, 0, 1, 4, 16, 17, 18},
        {2, 0, 2, 5, 20, 21, 22},
        {4, 1, 4, 7, 28, 29, 30},
        {5, 1, 5, 8, 32, 33, 34},
        {6, 1, 6, 9, 36, 37, 38},
        {8, 2, 8, 11, 44, 45, 46},
        {9, 2, 9, 12, 48, 49, 50},
        {10, 2, 10, 10, 40, 41, 42},
        {12, 3, 12, 6, 24, 25, 26},
    };
    for (const auto& row : table) {
        BankSlot slot;
        QVERIFY(TQxOneCard::GetBankSlotBlocks(row[0], slot));
        QCOMPARE(slot.accountSector, row[1]);
        QCOMPARE(slot.accountBlock, row[2]);
        QCOMPARE(slot.detailSector, row[3]);
        QCOMPARE(slot.nameBlock, row[4]);
        QCOMPARE(slot.identityBlock, row[5]);
        QCOMPARE(slot.phoneBlock, row[6]);
    }
    // IDs outside the table are refused, including 3, 7, 11 and 15 between the accepted ones and
    // 13 and 16 past them.
    for (int bankID : {-1, 0, 3, 7, 11, 13, 15, 16}) {
        BankSlot slot;
        QVERIFY2(!TQxOneCard::GetBankSlotBlocks(bankID, slot), qPrintable(QString::number(bankID)));
    }
}

void TestCardEncoding::statusTexts()
{
    // SrIdCard puts the code in front of its text. Codes it does not know, here -13 and 1, get the
    // unknown-status text with the code still in front.
    QCOMPARE(SrIdCard::GetSrRetMsg(0), QStringLiteral("0 读取成功"));
    QCOMPARE(SrIdCard::GetSrRetMsg(-12), QStringLiteral("-12 服务器处理繁忙"));
    QCOMPARE(SrIdCard::GetSrRetMsg(-13), QStringLiteral("-13 未知状态"));
    QCOMPARE(SrIdCard::GetSrRetMsg(1), QStringLiteral("1 未知状态"));
    // TIDCardRead returns the text alone, with a fixed unknown-result text for codes it does not
    // know, such as 0.
    QCOMPARE(TIDCardRead::GetRetMsg(0x90), QStringLiteral("操作成功！"));
    QCOMPARE(TIDCardRead::GetRetMsg(0x66), QStringLiteral("SAM_A没经过授权，无法使用！"));
    QCOMPARE(TIDCardRead::GetRetMsg(0), QStringLiteral("未知的返回结果！"));
}

QTEST_MAIN(TestCardEncoding)
#include "tst_cardencoding.moc"
