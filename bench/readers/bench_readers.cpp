// The cost of the reader module: a membership-card getICId (open the reader, find the card, close it) on the
// simulated library, called in this process as Korvane did before, and through KorvaneReaders as Korvane
// does now. Prints both times per call and their ratio, and the module's start.
#include "readers/loader/VendorLibrary.h"
#include "readers/remote/ReaderClient.h"
#include "readers/remote/ReaderOps.h"
#include "readers/simulators/SimCardImage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// Microseconds per call of @p calls calls, or -1 when one fails.
double microsPerCall(int calls, const std::function<bool()>& call)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        if (!call()) {
            return -1;
        }
    }
    return timer.nsecsElapsed() / 1000.0 / calls;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString lib = u"libdcrf32.so"_s;
    if (!folder.isValid() || !QFile::copy(QStringLiteral(KORVANE_SIMULATOR_DIR) + u'/' + lib, folder.filePath(lib))
        || !simcard::writeImage(folder.filePath(u"card.bin"_s).toStdString(), simcard::blankCard(12345678))) {
        std::fprintf(stderr, "cannot prepare a folder with the simulated card reader\n");
        return 1;
    }
    // The simulator appends every call to its log, in both ways alike; the log is emptied between the two.
    const QString log = folder.filePath(u"readersim.log"_s);
    VendorLibrary::setSearchFolder(folder.path());

    constexpr int Rounds = 21;
    constexpr int Calls = 200;
    const ReaderCall getICId {ReaderCall::GetICId, {}};
    auto answered = [](const ReaderResult& result) {
        return result.ok && result.values.value(0).toString() == u"12345678"_s;
    };

    ReaderClient client(QStringLiteral(KORVANE_READERS_PROGRAM), folder.path());
    QElapsedTimer start;
    start.start();
    if (!answered(client.call(getICId))) {
        std::fprintf(stderr, "the reader module did not answer: %s\n", qPrintable(client.call(getICId).error));
        return 1;
    }
    const double firstCallMs = start.nsecsElapsed() / 1e6;

    // The two ways take turns, so that a busy moment of the machine weighs on both.
    std::vector<double> inProcess;
    std::vector<double> viaModule;
    std::vector<double> ratios;
    for (int round = 0; round < Rounds; ++round) {
        QFile::remove(log);
        const double local = microsPerCall(Calls, [&] { return answered(ReaderOps::run(getICId)); });
        QFile::remove(log);
        const double remote = microsPerCall(Calls, [&] { return answered(client.call(getICId)); });
        if (local <= 0 || remote <= 0) {
            std::fprintf(stderr, "a call failed\n");
            return 1;
        }
        inProcess.push_back(local);
        viaModule.push_back(remote);
        ratios.push_back(remote / local);
    }
    QFile::remove(log);

    std::printf("oneCard getICId on the simulated reader (median of %d rounds of %d calls)\n", Rounds, Calls);
    std::printf("  in Korvane's process        %8.1f us per call\n", median(inProcess));
    std::printf("  through KorvaneReaders      %8.1f us per call\n", median(viaModule));
    std::printf("  ratio (median of rounds)    %8.2fx\n", median(ratios));
    std::printf("  first call, module started  %8.1f ms\n", firstCallMs);
    return 0;
}
