#include "KorvaneHarness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <pwd.h>

using namespace Qt::StringLiterals;

namespace
{

// A user without a passwd entry: Korvane run as it cannot read the descriptors of nobody's processes.
constexpr unsigned kUnprivilegedUid = 64123;

const QString kPortErrType = u"服务端口"_s;

QString autoStartEntry(KorvaneInstance& korvane)
{
    return korvane.folder().filePath(u"xdg-config/autostart/岚禾打印助手.desktop"_s);
}

/// The start has passed the port: the step after it has written the auto-start entry.
bool startPassedThePort(KorvaneInstance& korvane)
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (QFile::exists(autoStartEntry(korvane))) {
            return true;
        }
        if (korvane.process().state() == QProcess::NotRunning) {
            return false;
        }
        QTest::qWait(50);
    }
    return false;
}

QList<QStringList> portRecords(const KorvaneInstance& korvane)
{
    QList<QStringList> rows = korvane.errRecords();
    rows.removeIf([](const QStringList& row) { return row.value(3) != kPortErrType; });
    return rows;
}

QJsonObject box(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object();
}

QString ownComm()
{
    QFile file(u"/proc/self/comm"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : QString();
}

} // namespace

class TestKorvanePort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void portTaken_data();
    void portTaken();

    void listenAddressThatIsNoAddress_data();
    void listenAddressThatIsNoAddress();

private:
    unsigned m_nobodyUid = 0;
    unsigned m_nobodyGid = 0;
};

void TestKorvanePort::initTestCase()
{
    // Another user's programs are started as nobody: the test runs as root, as CI does.
    QVERIFY2(::geteuid() == 0, "these tests start programs as other users and must run as root");
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY2(nobody, "the user nobody is missing");
    m_nobodyUid = nobody->pw_uid;
    m_nobodyGid = nobody->pw_gid;
}

// A second Korvane whose port another program holds: the message line's case gets an error record naming
// the holder, and, when the holder is another user's Korvane (which then serves this user's pages), a box.
void TestKorvanePort::portTaken_data()
{
    QTest::addColumn<QString>("holder"); // "korvane": nobody's Korvane; "listener": nobody's socket; "self": ours
    QTest::addColumn<unsigned>("runAsUid"); // the second Korvane's user; 0 as the test (root)
    QTest::addColumn<QString>("holderText"); // in the record, with the holder's {pid}, nobody's {uid}, our {comm}
    QTest::addColumn<bool>("warned");

    QTest::newRow("another user's Korvane, seen by root")
        << u"korvane"_s << 0u << u"占用者：用户nobody（uid {uid}）的程序Korvane（进程{pid}）"_s << true;
    // Its descriptors are closed to this user: the holder's name is not known, only that nobody runs a Korvane.
    QTest::newRow("another user's Korvane, seen without privileges")
        << u"korvane"_s << kUnprivilegedUid << u"占用者：用户nobody（uid {uid}），该用户正在运行Korvane"_s << true;
    // IPv6 on every address: /proc/net/tcp6; the second Korvane binds 127.0.0.1.
    QTest::newRow("another user's other program")
        << u"listener"_s << 0u << u"占用者：用户nobody（uid {uid}）的程序python3（进程{pid}）"_s << false;
    QTest::newRow("this user's other program")
        << u"self"_s << 0u << u"占用者：本用户的程序{comm}（进程{pid}）"_s << false;
}

void TestKorvanePort::portTaken()
{
    QFETCH(QString, holder);
    QFETCH(unsigned, runAsUid);
    QFETCH(QString, holderText);
    QFETCH(bool, warned);

    quint16 port = 0;
    qint64 holderPid = 0;
    std::unique_ptr<KorvaneInstance> other;
    QProcess listener;
    QTcpServer own;
    if (holder == u"korvane"_s) {
        KorvaneInstance::Options options;
        options.runAsUid = m_nobodyUid;
        options.runAsGid = m_nobodyGid;
        other = std::make_unique<KorvaneInstance>(options);
        QString error;
        QVERIFY2(other->start(&error), qPrintable(error));
        port = other->port();
        holderPid = other->process().processId();
    } else if (holder == u"listener"_s) {
        port = freePort();
        runAsUser(listener, m_nobodyUid, m_nobodyGid);
        listener.start(u"/usr/bin/python3"_s,
            {u"-c"_s,
                u"import socket, sys, time\n"
                "s = socket.socket(socket.AF_INET6)\n"
                "s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
                "s.bind(('::', int(sys.argv[1])))\n"
                "s.listen()\n"
                "print('listening', flush=True)\n"
                "time.sleep(600)\n"_s,
                QString::number(port)});
        QVERIFY2(listener.waitForReadyRead(10000), qPrintable(QString::fromUtf8(listener.readAllStandardError())));
        holderPid = listener.processId();
    } else {
        QVERIFY(own.listen(QHostAddress::LocalHost, 0));
        port = own.serverPort();
        holderPid = QCoreApplication::applicationPid();
    }
    holderText.replace(u"{pid}"_s, QString::number(holderPid))
        .replace(u"{uid}"_s, QString::number(m_nobodyUid))
        .replace(u"{comm}"_s, ownComm());

    KorvaneInstance::Options options;
    options.waitForService = false;
    options.runAsUid = runAsUid;
    options.runAsGid = runAsUid;
    options.prepare = [port](TestUtil::ProgramFolder& folder) {
        folder.writeFile(
            u"Config.ini"_s, "[ParamConfig]\r\nPort=" + QByteArray::number(port) + "\r\nAddress=127.0.0.1\r\n");
    };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    QVERIFY2(startPassedThePort(korvane), qPrintable(korvane.output()));

    const QList<QStringList> records = portRecords(korvane);
    qInfo("record: %s", records.isEmpty() ? "(none)" : qPrintable(records.first().value(4)));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(4), u"打开服务端口%1时报错：端口被占用！"_s.arg(port) + holderText);

    QList<QJsonObject> boxes;
    for (const QByteArray& line : korvane.messageBoxes()) {
        boxes.append(box(line));
    }
    if (warned) {
        QCOMPARE(boxes.size(), 1);
        qInfo("box: %s", qPrintable(boxes.first().value(u"text"_s).toString()));
        QCOMPARE(boxes.first().value(u"kind"_s).toInt(), 1);
        QCOMPARE(boxes.first().value(u"caption"_s).toString(), u"系统提示"_s);
        QCOMPARE(boxes.first().value(u"text"_s).toString(),
            u"端口%1已被本机另一用户（nobody）的岚禾打印助手占用，网页发出的打印请求将由该用户的打印助手处理，"
            u"使用该用户的打印机和设置！\n请联系系统管理人员为每位用户设置不同的端口！"_s.arg(port));
    } else {
        QVERIFY2(
            boxes.isEmpty(), boxes.isEmpty() ? "" : boxes.first().value(u"text"_s).toString().toUtf8().constData());
    }
    // Korvane goes on without its port; the holder keeps it.
    QCOMPARE(korvane.process().state(), QProcess::Running);
    if (other) {
        QCOMPARE(other->process().state(), QProcess::Running);
        bool closed = false;
        QVERIFY(rawHttp(port, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", &closed).endsWith("hello world"));
    }
    if (listener.state() != QProcess::NotRunning) {
        listener.kill();
        listener.waitForFinished(5000);
    }
}

// A ListenAddress that is no address, such as a host name, leaves the service closed with an error box that says
// what the setting takes, and an error record.
void TestKorvanePort::listenAddressThatIsNoAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("localhost") << u"localhost"_s;
    QTest::newRow("a host name") << u"printhost.example"_s;
    QTest::newRow("an address with a port") << u"127.0.0.1:8889"_s;
}

void TestKorvanePort::listenAddressThatIsNoAddress()
{
    QFETCH(QString, address);
    KorvaneInstance::Options options;
    options.extraConfig = "ListenAddress=" + address.toUtf8() + "\r\n";
    options.environment = QStringList {u"KORVANE_LISTEN_ADDRESS="_s}; // the setting, not the test seam
    options.waitForService = false;
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));

    const QString text =
        u"配置文件中的监听地址[ListenAddress]“%1”无效，只接受本机的IP地址（如127.0.0.1），不接受主机名！"_s.arg(
            address);
    QTRY_VERIFY_WITH_TIMEOUT(!korvane.messageBoxes().isEmpty(), 30000);
    const QList<QByteArray> boxes = korvane.messageBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(box(boxes.first()).value(u"kind"_s).toInt(), -2); // the error box of a failed creation step
    QCOMPARE(box(boxes.first()).value(u"text"_s).toString(), text);
    QCOMPARE(portRecords(korvane),
        (QList<QStringList> {{{}, {}, {}, kPortErrType, u"打开服务端口%1时报错："_s.arg(korvane.port()) + text}}));

    // Closed: Korvane listens on no address. Asked of the socket table rather than by binding the port, which
    // another program of the machine may have taken meanwhile.
    QCOMPARE(korvane.process().state(), QProcess::Running);
    QProcess ss;
    ss.start(u"ss"_s, {u"-H"_s, u"-ltnp"_s});
    QVERIFY(ss.waitForFinished(10000));
    const QByteArray listening = ss.readAllStandardOutput();
    const QByteArray ownPid = "pid=" + QByteArray::number(korvane.process().processId()) + ',';
    QVERIFY2(!listening.contains(ownPid), listening.constData());
}

QTEST_GUILESS_MAIN(TestKorvanePort)
#include "tst_korvaneport.moc"
