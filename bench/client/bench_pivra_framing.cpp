// Throughput of the presenter message framing. A segment full of messages
// must cost time in proportion to its messages (not re-read the buffer for
// each one), and a large message arriving in many reads in proportion to
// its size.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "connection.h"

namespace {

QByteArray segmentOf(int messages) {
    QByteArray segment;
    for (int i = 0; i < messages; ++i)
        segment +=
            "<measurement n=\"" + QByteArray::number(i) + "\"><value unit=\"lx\">1234.5</value></measurement>\r\n";
    return segment;
}

// Framing alone: logging off.
void BM_ProcessBuffer(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    const QByteArray segment = segmentOf(messages);
    for (auto _ : state) {
        Connection c;
        c.setLogFileName(QString());
        int count = 0;
        QObject::connect(&c, &Connection::newMeasurement, [&count](const QString&) { ++count; });
        c.feed(segment);
        if (count != messages) state.SkipWithError("messages lost");
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * messages);
    state.SetBytesProcessed(state.iterations() * segment.size());
    state.SetComplexityN(messages);
}
BENCHMARK(BM_ProcessBuffer)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// As the program runs: every message also appends a line to log.txt.
void BM_ProcessBufferLogged(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    const QByteArray segment = segmentOf(messages);
    QTemporaryDir dir;
    for (auto _ : state) {
        Connection c;
        c.setLogFileName(dir.filePath(QStringLiteral("log.txt")));
        c.feed(segment);
    }
    state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_ProcessBufferLogged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One large measurement arriving in 1 KiB reads.
void BM_LargeMessageInReads(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    QByteArray message = "<measurement>";
    while (message.size() < size - 14) message += "<v>0.125</v>";
    message += "</measurement>";
    for (auto _ : state) {
        Connection c;
        c.setLogFileName(QString());
        int count = 0;
        QObject::connect(&c, &Connection::newMeasurement, [&count](const QString&) { ++count; });
        for (int at = 0; at < message.size(); at += 1024) c.feed(message.mid(at, 1024));
        if (count != 1) state.SkipWithError("message lost");
    }
    state.SetBytesProcessed(state.iterations() * message.size());
    state.SetComplexityN(size);
}
BENCHMARK(BM_LargeMessageInReads)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
