// The task window's message rules and the task parcel, in process.
#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"
#include "platform/core/AppPaths.h"
#include "platform/messages/WindowMessages.h"
#include "service/tasks/TReportManage.h"
#include "store/TReportData.h"
#include "store/TdmDatabase.h"
#include "util/TestUtil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs the task window's message handling against a real database file installed in a temporary
// program folder. The database is opened once and shared by every slot.
class TestReportManage : public QObject
{
    Q_OBJECT

private:
    // The directory handed to the message layer through an environment variable; it lives as long
    // as the test object does.
    QTemporaryDir m_msgDir;
    TestUtil::ProgramFolder m_folder; // the delivered database, no Tessling
    std::unique_ptr<TdmDatabase> m_database;

    // Counts the rows of the print table so that a slot can compare the count before and after a
    // message; a failed query gives 0.
    int taskCount()
    {
        TClientDataSet rows;
        return m_database->OpenSQL(u"SELECT ID FROM print"_s, rows) ? rows.recordCount() : 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_msgDir.isValid());
        qputenv("KORVANE_MSG_DIR", m_msgDir.path().toUtf8());
        QVERIFY(m_folder.installDatabase());
        // Points the program directory at the temporary folder, and the database object is
        // constructed only after this.
        AppPaths::setProgramDirForTesting(m_folder.path());
        m_database = std::make_unique<TdmDatabase>();
        QVERIFY2(m_database->isOpen(), qPrintable(m_database->openError()));
    }

    void cleanupTestCase()
    {
        // The database is released before the program directory is reset, the reverse of the order
        // used in setup.
        m_database.reset();
        AppPaths::setProgramDirForTesting({});
    }

    // Only WM_QXPRINT 6 with a record of this process's own pending request stores a task.
    void messagesAnsweredZero_data()
    {
        QTest::addColumn<uint>("msg");
        QTest::addColumn<int>("wParam");
        QTest::addColumn<bool>("pointer");
        // Every row must be answered 0 and must add no task row, whatever the message.
        QTest::newRow("running test is not answered 2") << uint(WinMsg::WM_QXPRINT) << 1 << false;
        QTest::newRow("task start") << uint(WinMsg::WM_TASKSTART) << 6 << false;
        QTest::newRow("print close") << uint(WinMsg::WM_PRINTCLOSE) << 0 << false;
        // 0x1234 is a plain number and not the address of any registered record, so the request is
        // not this process's own.
        QTest::newRow("add task with a foreign number") << uint(WinMsg::WM_QXPRINT) << 6 << false;
        // A real TReportData address that was never registered as pending is refused as well.
        QTest::newRow("add task with an unregistered record") << uint(WinMsg::WM_QXPRINT) << 6 << true;
    }

    void messagesAnsweredZero()
    {
        QFETCH(uint, msg);
        QFETCH(int, wParam);
        QFETCH(bool, pointer);
        TReportManage manage;
        manage.setDatabase(m_database.get());
        QVERIFY(manage.handle() != 0);
        TReportData data;
        data.ProductName = u"p"_s;
        // Rows without a pointer send an arbitrary integer as lParam, which the handler must not
        // follow as an address.
        const WinMsg::LPARAM lParam = pointer ? reinterpret_cast<WinMsg::LPARAM>(&data) : 0x1234;
        const int before = taskCount();
        QCOMPARE(WinMsg::sendMessage(manage.handle(), msg, WinMsg::WPARAM(wParam), lParam), WinMsg::LRESULT(0));
        QCOMPARE(taskCount(), before);
    }

    // A pending record is stored; Tessling is missing here, so the start answers 2 and is recorded.
    void pendingRecordStored()
    {
        TReportManage manage;
        manage.setDatabase(m_database.get());
        TReportData data;
        data.ProductName = u"p"_s;
        const int before = taskCount();
        // For its lifetime, PendingTask marks data as this process's own pending request, which is
        // what lets the message below store a task.
        const TReportManage::PendingTask pending(&data);
        QCOMPARE(WinMsg::sendMessage(manage.handle(), WinMsg::WM_QXPRINT, 6, reinterpret_cast<WinMsg::LPARAM>(&data)),
            WinMsg::LRESULT(2));
        QCOMPARE(taskCount(), before + 1);
    }

    void parcelItems()
    {
        TReportData data;
        // Kind 8 with a print count of 0 and the Excel flag set; the names list below shows which
        // items the parcel writes.
        data.ReportOperator = 8;
        data.ProductName = u"产品"_s;
        data.PrintNumber = 0;
        data.ExportExcel = true;
        // Dataset2 has a record, Dataset3 fields only: only Dataset2 travels.
        data.Dataset2.addFieldDef(u"a"_s, FieldType::String, 10);
        data.Dataset2.createDataSet();
        data.Dataset2.append();
        data.Dataset2.setText(0, u"x"_s);
        data.Dataset2.post();
        data.Dataset3.addFieldDef(u"b"_s, FieldType::String, 10);
        data.Dataset3.createDataSet();
        TQBParcel parcel;
        // 1312 is written as the Handle item, the first item in the parcel.
        TReportManage::BuildParcel(data, 1312, parcel);
        QStringList names;
        for (const auto& item : parcel.items()) {
            names << item.name;
        }
        // Fixed scalar items come first in this order, then the data sets that hold records, with
        // ExportExcel last. Dataset1, Dataset3 and PrintTypeList do not appear.
        QCOMPARE(names,
            (QStringList {u"Handle"_s,
                u"ReportOperator"_s,
                u"ProductName"_s,
                u"TotalCompany"_s,
                u"Operator"_s,
                u"PrintType"_s,
                u"UseRange"_s,
                u"PrintNumber"_s,
                u"Printer"_s,
                u"ReportSetPrinter"_s,
                u"ReportFileList"_s,
                u"PictureUploadParams"_s,
                u"Dataset2"_s,
                u"ExportExcel"_s}));
        QCOMPARE(parcel.getInteger(u"Handle"_s), 1312);
        QCOMPARE(parcel.getInteger(u"ReportOperator"_s), 8);
        QVERIFY(parcel.getBoolean(u"ExportExcel"_s));
    }

    void startErrorTexts_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        // Each known start result code maps to its own text.
        QTest::newRow("2") << 2 << u"指定的文件没有找到"_s;
        QTest::newRow("3") << 3 << u"指定的地址没有找到"_s;
        QTest::newRow("5") << 5 << u"无权访问该文件"_s;
        QTest::newRow("8") << 8 << u"内存不够，无法完成响应"_s;
        QTest::newRow("11") << 11 << u"EXE文件是一个无效的PE文件格式，或者EXE文件损坏了"_s;
        QTest::newRow("26") << 26 << u"共享越界异常"_s;
        QTest::newRow("27") << 27 << u"文件关联无效"_s;
        QTest::newRow("28") << 28 << u"DDE事务无法完成响应，因为请求超时"_s;
        QTest::newRow("29") << 29 << u"DDE事务失败"_s;
        // The expected text for 30 must match character for character the text callers already
        // receive.
        QTest::newRow("30, worded as the callers know it") << 30 << u"DDE事物无法完成相应，因为DDE事物正在被处理"_s;
        QTest::newRow("31") << 31 << u"没有关联程序"_s;
        QTest::newRow("32") << 32 << u"指定的DLL文件没找到"_s;
        // Codes without their own text, such as 0 and 4, give the generic unknown text.
        QTest::newRow("0") << 0 << u"未知异常"_s;
        QTest::newRow("4") << 4 << u"未知异常"_s;
    }

    void startErrorTexts()
    {
        QFETCH(int, result);
        QFETCH(QString, text);
        QCOMPARE(TReportManage::StartErrorText(result), text);
    }
};

QTEST_MAIN(TestReportManage)
#include "tst_reportmanage.moc"
