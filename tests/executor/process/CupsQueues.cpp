/*
 * Sets up throwaway CUPS print queues for tests and inspects what they print. Each queue class
 * owns a temporary folder and a uniquely named queue created through lpadmin via run(). Its
 * destructor cancels the queue's jobs and deletes the queue, so name() holds a value only after
 * create or start succeeded. PpdQueue lets CUPS write jobs to a file, SocketQueue plays a raw
 * network printer on a listener thread, and EvePrinter runs ippeveprinter on a private D-Bus. The
 * free functions ask CUPS about the newest job of a queue and measure the page size and inked area
 * of received PDF or URF files.
 */
#include "CupsQueues.h"

#include "util/FreePort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>
#include <cups/cups.h>

using namespace Qt::StringLiterals;

namespace CupsQueues
{

// Blocks up to 60 s. Stdout and stderr are merged so a failure message carries the program's own
// error text. Callers tell failure from output only by the "failed:" prefix that failed() checks.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // On timeout the child is killed and reaped before returning, so the QProcess is never
    // destroyed while its child still runs.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return u"failed: %1 did not end"_s.arg(program);
    }
    const QString output = QString::fromUtf8(process.readAll());
    // A crash and a non-zero exit code both count as failure. The joined arguments make the
    // message show the exact command that was run.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return u"failed: %1 %2: %3"_s.arg(program, arguments.join(u' '), output);
    }
    return output;
}

// The result is the prefix, the role, this process's ID and the first 10 hex digits of a UUID
// without braces, e.g. role "ppd" in process 4242 gives "…-ppd-4242-" followed by 10 random hex
// digits.
QString uniqueName(const QString& role)
{
    // The process in the name: the test runner removes what a test that ended early left behind.
    return u"korvane-"_s + role + u'-' + QString::number(QCoreApplication::applicationPid()) + u'-'
        + QUuid::createUuid().toString(QUuid::Id128).left(10);
}

namespace
{

// Matches the prefix that run() puts on every error it reports.
bool failed(const QString& output)
{
    return output.startsWith(u"failed:"_s);
}

// Cancels all of the queue's jobs before lpadmin -x deletes it. An empty name means create never
// succeeded, so nothing is touched. Errors are ignored because this runs from destructors.
void removeQueue(const QString& name)
{
    if (!name.isEmpty()) {
        run(u"cancel"_s, {u"-a"_s, name});
        run(u"lpadmin"_s, {u"-x"_s, name});
    }
}

} // namespace

PpdQueue::PpdQueue() = default;

// The temporary folder m_dir is removed after this body runs, so the queue that writes into it is
// gone first.
PpdQueue::~PpdQueue()
{
    removeQueue(m_name);
}

// Returns the folder's error text or lpadmin's output on failure, and an empty string on success.
// m_name is set only after lpadmin succeeded, so a failed create leaves the destructor nothing to
// remove. The device URI is file: plus out.pdf in the temporary folder.
QString PpdQueue::create(const QString& ppd)
{
    if (!m_dir.isValid()) {
        return m_dir.errorString();
    }
    // cupsd writes the file as its own user: the folder must be open to it.
    QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777));
    const QString name = uniqueName(u"ppd"_s);
    const QString output =
        run(u"lpadmin"_s, {u"-p"_s, name, u"-E"_s, u"-v"_s, u"file:"_s + outputFile(), u"-m"_s, ppd});
    if (failed(output)) {
        return output;
    }
    m_name = name;
    return {};
}

// Uses no temporary folder: the device is a serial path built from the unique queue name. The
// abort-job error policy makes CUPS abort the job when that device fails, rather than leaving it
// queued.
QString PpdQueue::createFailing(const QString& ppd)
{
    const QString name = uniqueName(u"failing"_s);
    const QString output = run(u"lpadmin"_s,
        {u"-p"_s,
            name,
            u"-E"_s,
            u"-v"_s,
            u"serial:/dev/"_s + name,
            u"-m"_s,
            ppd,
            u"-o"_s,
            u"printer-error-policy=abort-job"_s});
    if (failed(output)) {
        return output;
    }
    m_name = name;
    return {};
}

QString PpdQueue::name() const
{
    return m_name;
}

// The path the file: device URI points at. It may not exist before a job has been printed.
QString PpdQueue::outputFile() const
{
    return m_dir.filePath(u"out.pdf"_s);
}

/// Accepts connections on a loopback port on a thread of its own, writing each connection's PDF to a file.
class SocketQueue::Listener : public QThread
{
public:
    explicit Listener(const QString& folder)
        : m_folder(folder)
    {
    }

    // Sets the stop flag and joins. run() checks m_stop at least every 200 ms while waiting, so
    // the wait ends shortly after, once any file being written is done.
    ~Listener() override
    {
        m_stop = true;
        wait();
    }

    /// @return the port it listens on, 0 when it could not listen.
    quint16 startListening()
    {
        // Spins until run() has published a port or set m_failed. The atomics make values written
        // on the listener thread visible here. There is no timeout.
        start();
        while (m_port == 0 && !m_failed) {
            QThread::msleep(10);
        }
        return m_port;
    }

protected:
    // The QTcpServer lives on this thread and is used only through blocking waits, so no event
    // loop is needed. Connections are handled one after another: each is read until the peer
    // closes it or a stop is requested, and then written out as one file.
    void run() override
    {
        QTcpServer server;
        // Port 0 lets the system pick any free loopback port. serverPort() then reports the port
        // it chose.
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            m_failed = true;
            return;
        }
        // Published only after listen succeeded. A nonzero value is what ends the wait in
        // startListening.
        m_port = server.serverPort();
        // count numbers this listener's files in arrival order, starting at 1.
        for (int count = 0; !m_stop;) {
            if (!server.waitForNewConnection(200)) {
                continue;
            }
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            QByteArray data;
            // The 200 ms timeout of waitForReadyRead keeps m_stop checked even when no data
            // arrives.
            while (socket->state() == QAbstractSocket::ConnectedState && !m_stop) {
                socket->waitForReadyRead(200);
                data += socket->readAll();
            }
            // Collects bytes that arrived together with the disconnect.
            data += socket->readAll();
            // Drops anything before the first "%PDF", such as a PJL header from the driver. Data
            // without "%PDF" produces no file at all.
            const qsizetype start = data.indexOf("%PDF");
            // The third job becomes job003.pdf. Zero padding keeps name order equal to arrival
            // order for up to 999 jobs, which documents() relies on.
            const QString name = QDir(m_folder).filePath(u"job%1.pdf"_s.arg(++count, 3, 10, QLatin1Char('0')));
            QFile file(name + u".part"_s); // complete when it has its name
            if (start >= 0 && file.open(QIODevice::WriteOnly)) {
                file.write(data.mid(start));
                file.close();
                // Renaming last means documents(), whose job*.pdf filter does not match a .part
                // name, never lists a half-written PDF.
                file.rename(name);
            }
        }
    }

private:
    QString m_folder;
    // Set by the destructor and read by the thread between waits.
    std::atomic_bool m_stop = false;
    std::atomic_bool m_failed = false;
    // Stays 0 until run() listens. startListening polls it together with m_failed.
    std::atomic<quint16> m_port = 0;
};

SocketQueue::SocketQueue() = default;

// Removes the queue before stopping the listener, so CUPS stops sending to the port before the
// thread shuts down.
SocketQueue::~SocketQueue()
{
    removeQueue(m_name);
    m_listener.reset();
}

// The listener starts before lpadmin so the device URI can carry its real port. If lpadmin then
// fails, the listener keeps running until the destructor.
QString SocketQueue::create(const QString& ppd)
{
    if (!m_dir.isValid()) {
        return m_dir.errorString();
    }
    m_listener = std::make_unique<Listener>(m_dir.path());
    const quint16 port = m_listener->startListening();
    if (port == 0) {
        return u"no loopback port to listen on"_s;
    }
    const QString name = uniqueName(u"socket"_s);
    const QString output =
        run(u"lpadmin"_s, {u"-p"_s, name, u"-E"_s, u"-v"_s, u"socket://127.0.0.1:%1"_s.arg(port), u"-m"_s, ppd});
    if (failed(output)) {
        return output;
    }
    m_name = name;
    return {};
}

QString SocketQueue::name() const
{
    return m_name;
}

// Sorted by name, which with the zero-padded numbers is the order of arrival.
QStringList SocketQueue::documents() const
{
    QStringList files;
    const QFileInfoList entries = QDir(m_dir.path()).entryInfoList({u"job*.pdf"_s}, QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        files << entry.absoluteFilePath();
    }
    return files;
}

EvePrinter::EvePrinter() = default;

// Removes the queue first, then stops the printer emulator and then the bus it uses. terminate
// lets each process exit by itself, and kill follows only after 10 s.
EvePrinter::~EvePrinter()
{
    removeQueue(m_name);
    for (QProcess* process : {&m_printer, &m_bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished();
            }
        }
    }
}

// Order matters: the private bus must run first because ippeveprinter is given its address as the
// system bus, and the emulator must accept connections before lpadmin creates a queue pointing at
// it. On any failure the text says why, and m_name stays empty.
QString EvePrinter::start(Media media, Driver driver)
{
    if (!m_dir.isValid()) {
        return m_dir.errorString();
    }
    // Its socket in the test's own folder: the session bus's default, a file in /tmp, would outlive a killed bus.
    m_bus.start(u"dbus-daemon"_s,
        {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s, u"--address=unix:dir="_s + m_dir.path()});
    // --print-address=1 writes the bus address to stdout, so the first line read is that address.
    // The socket is placed in the test folder.
    if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(10000)) {
        return u"dbus-daemon did not start: "_s + m_bus.errorString();
    }
    const QString bus = QString::fromUtf8(m_bus.readLine()).trimmed();
    const QString spool = m_dir.filePath(u"spool"_s);
    QDir().mkpath(spool);
    QStringList options;
    // RollsAndLabels gives the emulator the attributes of a file passed with -a. OfficeRaster
    // passes no file and keeps the emulator's own attributes.
    if (media == RollsAndLabels) {
        const QString conf = m_dir.filePath(u"printer.conf"_s);
        QFile attributes(conf);
        if (!attributes.open(QIODevice::WriteOnly)) {
            return attributes.errorString();
        }
        // Sizes in the collection are in hundredths of a millimetre as in IPP, e.g. 21000 x 29700
        // for the A4 entry, with ranges for custom sizes.
        attributes.write("ATTR keyword media-supported iso_a4_210x297mm,iso_a5_148x210mm,na_index-4x6_4x6in,"
                         "om_100x150mm_100x150mm,custom_min_25.4x25.4mm,custom_max_216x1000mm\n"
                         "ATTR keyword media-default iso_a4_210x297mm\n"
                         "ATTR keyword media-ready iso_a4_210x297mm\n"
                         "ATTR collection media-size-supported "
                         "{MEMBER integer x-dimension 21000 MEMBER integer y-dimension 29700},"
                         "{MEMBER integer x-dimension 14800 MEMBER integer y-dimension 21000},"
                         "{MEMBER integer x-dimension 10160 MEMBER integer y-dimension 15240},"
                         "{MEMBER integer x-dimension 10000 MEMBER integer y-dimension 15000},"
                         "{MEMBER rangeOfInteger x-dimension 2540-21600 MEMBER rangeOfInteger y-dimension "
                         "2540-100000}\n"
                         "ATTR mimeMediaType document-format-supported application/pdf,application/octet-stream\n");
        attributes.close();
        options << u"-a"_s << conf;
    }
    // A value of 0 means no free port was found.
    const quint16 port = TestUtil::freePort();
    if (port == 0) {
        return u"no free port"_s;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // D-Bus clients read the system bus address from this variable, which points the emulator at
    // the private bus instead of the machine's.
    env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, bus);
    m_printer.setProcessEnvironment(env);
    m_printer.setProcessChannelMode(QProcess::MergedChannels);
    m_printer.setStandardOutputFile(m_dir.filePath(u"printer.log"_s));
    const QString printerName = uniqueName(u"eve"_s);
    // -k and -d keep each received document in the spool folder that documents() lists. The
    // emulator's output goes to printer.log in the test folder.
    m_printer.start(u"ippeveprinter"_s,
        QStringList {u"-r"_s, u"off"_s, u"-n"_s, u"localhost"_s, u"-p"_s, QString::number(port)} + options
            + QStringList {u"-c"_s, u"/bin/true"_s, u"-k"_s, u"-d"_s, spool, printerName});
    if (!m_printer.waitForStarted()) {
        return u"ippeveprinter did not start: "_s + m_printer.errorString();
    }
    bool listening = false;
    // Probes up to 200 times; each connect waits up to 500 ms, followed by a 100 ms pause. The
    // loop stops early if the emulator exits. qWait keeps this thread's event loop running
    // meanwhile.
    for (int i = 0; i < 200 && !listening && m_printer.state() == QProcess::Running; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        listening = probe.waitForConnected(500);
        if (!listening) {
            QTest::qWait(100);
        }
    }
    if (!listening) {
        return u"ippeveprinter does not listen on port %1"_s.arg(port);
    }
    // NoDriver leaves out -m, making a queue without a driver.
    QStringList queue {u"-p"_s, printerName, u"-E"_s, u"-v"_s, u"ipp://localhost:%1/ipp/print"_s.arg(port)};
    if (driver == Everywhere) {
        queue << u"-m"_s << u"everywhere"_s;
    }
    const QString output = run(u"lpadmin"_s, queue);
    if (failed(output)) {
        return output;
    }
    m_name = printerName;
    return {};
}

QString EvePrinter::name() const
{
    return m_name;
}

QStringList EvePrinter::documents() const
{
    QDir spool(m_dir.filePath(u"spool"_s));
    QStringList files;
    const QFileInfoList entries =
        spool.entryInfoList({u"*.pdf"_s, u"*.urf"_s}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& entry : entries) {
        files << entry.absoluteFilePath();
    }
    return files;
}

// Asks the default CUPS server for all jobs of the queue, finished ones included, and returns the
// largest ID. When the query returns no jobs the loop does not run and the result is 0.
int lastJobId(const QString& queue)
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    int newest = 0;
    for (int i = 0; i < count; ++i) {
        newest = std::max(newest, jobs[i].id);
    }
    cupsFreeJobs(count, jobs);
    return newest;
}

QString lastJobOptions(const QString& queue)
{
    const int id = lastJobId(queue);
    if (id == 0) {
        return u"no job"_s;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    QStringList parts;
    for (const char* key : {"media", "orientation-requested", "document-format"}) {
        ipp_attribute_t* attribute = response ? ippFindAttribute(response, key, IPP_TAG_ZERO) : nullptr;
        // ippAttributeString writes at most the 256 bytes of this buffer, cutting longer values.
        char value[256] = {};
        if (attribute) {
            ippAttributeString(attribute, value, sizeof value);
        }
        parts << QString::fromLatin1(key) + u'=' + QString::fromUtf8(value);
    }
    ippDelete(response);
    return parts.join(u' ');
}

namespace
{

/// Page 1 of an URF raster file (the "UNIRAST" format of driverless printers).
struct UrfPage {
    int width = 0; ///< pixels
    int height = 0;
    int dpi = 0;
    // Bytes of one pixel, derived from the header's bits per pixel. urfInk reads 3 or more as RGB
    // and fewer as grey.
    int bytesPerPixel = 0;
    QByteArray data; ///< the compressed lines
};

/// @return page 1 of @p file; width 0 when it is no URF file.
UrfPage readUrf(const QString& file)
{
    // Reads the whole file. A missing file, a wrong magic or fewer than 44 bytes leave the page
    // with width 0.
    QFile in(file);
    UrfPage page;
    if (!in.open(QIODevice::ReadOnly)) {
        return page;
    }
    const QByteArray bytes = in.readAll();
    if (!bytes.startsWith(QByteArray("UNIRAST\0", 8)) || bytes.size() < 44) {
        return page;
    }
    // Header integers are big-endian: bytes 00 00 02 58 give 600.
    const auto number = [&bytes](qsizetype at) {
        return int(quint8(bytes[at])) << 24 | int(quint8(bytes[at + 1])) << 16 | int(quint8(bytes[at + 2])) << 8
            | int(quint8(bytes[at + 3]));
    };
    // 8 bytes of magic, 4 of page count, then 32 of page header: bits per pixel first, width, height and
    // resolution from byte 12 on.
    page.bytesPerPixel = quint8(bytes[12]) / 8;
    page.width = number(24);
    page.height = number(28);
    page.dpi = number(32);
    // Only page 1's header is read. data holds everything after it, and urfInk reads it only as
    // far as page 1's height.
    page.data = bytes.mid(44);
    return page;
}

/// @return the box around the dark pixels of @p page.
QRect urfInk(const UrfPage& page)
{
    const QByteArray& d = page.data;
    const int bpp = page.bytesPerPixel;
    // A pixel cut off by the end of the data counts as not dark.
    const auto dark = [&](qsizetype at) {
        return at + bpp <= d.size()
            && (bpp >= 3 ? qGray(quint8(d[at]), quint8(d[at + 1]), quint8(d[at + 2])) : quint8(d[at])) < 160;
    };
    QRect box;
    qsizetype at = 0;
    for (int y = 0; y < page.height && at < d.size();) {
        const int repeat = quint8(d[at++]) + 1;
        int left = -1;
        int right = -1;
        for (int x = 0; x < page.width && at < d.size();) {
            const int code = quint8(d[at++]);
            if (code == 0x80) {
                break; // the rest of the line is blank
            }
            // Code 0x7F repeats one pixel 128 times; code 0xFF gives 257-255 = 2 literal pixels,
            // and code 0x81 gives 128.
            const int count = code < 0x80 ? code + 1 : 257 - code;
            for (int i = 0; i < count; ++i) {
                const qsizetype pixel = code < 0x80 ? at : at + qsizetype(i) * bpp;
                if (dark(pixel)) {
                    left = left < 0 ? x + i : left;
                    right = x + i;
                }
            }
            // A repeat uses up one pixel's bytes, and a literal run uses count of them.
            at += code < 0x80 ? bpp : qsizetype(count) * bpp;
            x += count;
        }
        if (left >= 0) {
            // The row's dark span covers all repeat rows, so a repeated line grows the box over
            // each of them.
            box |= QRect(left, y, right - left + 1, repeat);
        }
        y += repeat;
    }
    return box;
}

} // namespace

QString pageSize(const QString& document)
{
    if (document.endsWith(u".urf"_s)) {
        const UrfPage page = readUrf(document);
        if (page.width <= 0 || page.dpi <= 0) {
            return u"not an URF file: "_s + document;
        }
        return QString::number(page.width * 72.0 / page.dpi) + u'x' + QString::number(page.height * 72.0 / page.dpi);
    }
    const QString info = run(u"pdfinfo"_s, {document});
    // Turns e.g. "Page size:      595.276 x 841.89 pts (A4)" into 595.276x841.89.
    const QRegularExpressionMatch size = QRegularExpression(u"Page size:\\s+([0-9.]+) x ([0-9.]+) pts"_s).match(info);
    if (!size.hasMatch()) {
        return info;
    }
    return size.captured(1) + u'x' + size.captured(2);
}

// PDF page 1 is rendered at 50 dpi to a PNG in a temporary folder, so the box is in those pixels
// and one pixel is 72/50 = 1.44 points. If pdftoppm fails there is no image, and the box is empty.
QRect inkBox(const QString& document)
{
    if (document.endsWith(u".urf"_s)) {
        return urfInk(readUrf(document));
    }
    QTemporaryDir dir;
    const QString stem = dir.filePath(u"page"_s);
    run(u"pdftoppm"_s,
        {u"-r"_s, u"50"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, u"-singlefile"_s, u"-png"_s, document, stem});
    const QImage image(stem + u".png"_s);
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Same threshold of 160 as urfInk, so both formats agree on what counts as ink.
            if (qGray(image.pixel(x, y)) < 160) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

} // namespace CupsQueues
