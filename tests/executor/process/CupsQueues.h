#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>

/// CUPS queues that a test creates for itself, under unique names, and removes again. Never the shared queues
/// (PDFRAW, PDFRAW2, PDF) and never the default printer.
namespace CupsQueues
{

/// @return the output of @p program with @p arguments (stdout and stderr), or "failed: ..." when it did not
///         run or ended with an error.
QString run(const QString& program, const QStringList& arguments);

/// @return a queue name no other test uses ("korvane-" + @p role + this process's ID + a random part).
QString uniqueName(const QString& role);

/// The generic PDF driver's PPD: fixed paper sizes only.
inline const QString GenericPdfPpd = QStringLiteral("lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd");
/// A PDF printer's PPD that also takes custom paper sizes (rolls, labels).
inline const QString CustomSizePpd = QStringLiteral("lsb/usr/cupsfilters/Fuji_Xerox-DocuPrint_CM305_df-PDF.ppd");

/// A queue with a PPD (as most office queues have) writing every job to one file.
class PpdQueue
{
public:
    PpdQueue();
    ~PpdQueue();
    /// Creates the queue with the driver @p ppd. @return an empty text when the queue was created, else why not.
    QString create(const QString& ppd = GenericPdfPpd);
    /// Creates the queue with the driver @p ppd on a device that fails (a serial port that is not there), with
    /// the error policy that makes CUPS abort the job then. @return an empty text when it was created.
    QString createFailing(const QString& ppd);
    QString name() const;
    QString outputFile() const;

private:
    QTemporaryDir m_dir;
    QString m_name;
};

/// A queue with a PPD sending each job to a network printer (socket://) that this object plays on a loopback
/// port: the PDF of each job it receives (after any PJL header the driver puts before it) is kept.
class SocketQueue
{
public:
    SocketQueue();
    ~SocketQueue();
    /// Creates the queue with the driver @p ppd. @return an empty text when it was created, else why not.
    QString create(const QString& ppd = GenericPdfPpd);
    QString name() const;
    /// @return the documents received so far, oldest first.
    QStringList documents() const;

private:
    class Listener;
    QTemporaryDir m_dir;
    std::unique_ptr<Listener> m_listener;
    QString m_name;
};

/// CUPS's IPP Everywhere printer emulator (ippeveprinter) on a free loopback port, keeping each received
/// document in its spool folder; and a CUPS queue made for it. ippeveprinter needs a D-Bus system bus for its
/// (unused) service announcement: a private bus is started for it.
class EvePrinter
{
public:
    enum Media {
        /// A4, A5, 4x6 in, 100x150 mm and custom sizes up to 216 x 1000 mm; reads PDF. CUPS makes no driver
        /// for it and passes the jobs on as they are.
        RollsAndLabels,
        /// ippeveprinter's own: Letter, Legal, A4, #10 and DL, no custom sizes; raster only (URF, PWG raster).
        OfficeRaster,
    };
    enum Driver {
        Everywhere, ///< the queue made with the "everywhere" driver, as CUPS does for a driverless printer
        NoDriver, ///< a queue without a driver
    };
    EvePrinter();
    ~EvePrinter();
    /// @return an empty text when the printer runs and the queue exists, else why not.
    QString start(Media media = RollsAndLabels, Driver driver = Everywhere);
    QString name() const;
    /// @return the documents received so far (PDF or URF), oldest first.
    QStringList documents() const;

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_printer;
    QString m_name;
};

/// @return "media=... orientation-requested=... document-format=..." as CUPS holds them for the newest job of @p queue
/// (what the
///         queue received with the job), or "no job".
QString lastJobOptions(const QString& queue);

/// @return the newest job's ID of @p queue, 0 when it has none.
int lastJobId(const QString& queue);

/// @return the size of page 1 of @p document (PDF, as pdfinfo gives it, or URF raster) in points
///         ("419.528x595.276"), or a complaint.
QString pageSize(const QString& document);

/// @return the box around everything drawn on page 1 of @p document (PDF rendered at 50 dpi, or URF raster at
///         its own resolution), empty when nothing is.
QRect inkBox(const QString& document);

} // namespace CupsQueues
