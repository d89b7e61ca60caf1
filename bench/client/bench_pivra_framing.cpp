// Throughput of the presenter message framing. A segment full of messages
// must cost time in proportion to its messages (not re-read the buffer for
// each one), a large message arriving in many reads in proportion to its
// size, and malformed input in proportion to its size however it is broken:
// framing runs inside one readData, and a slow one holds up the event loop
// and with it the time-out.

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

QByteArray repeated(const QByteArray& unit, int count) {
    QByteArray bytes;
    bytes.reserve(unit.size() * count);
    for (int i = 0; i < count; ++i) bytes += unit;
    return bytes;
}

// Frames `stream` followed by one good measurement, in reads of `readSize`
// bytes (0: one read); the measurement must come through.
void frameThenMeasure(benchmark::State& state, const QByteArray& stream, int readSize) {
    const QByteArray input = stream + "<measurement/>";
    for (auto _ : state) {
        Connection c;
        c.setLogFileName(QString());
        int count = 0;
        QObject::connect(&c, &Connection::newMeasurement, [&count](const QString&) { ++count; });
        if (readSize <= 0) {
            c.feed(input);
        } else {
            for (int at = 0; at < input.size(); at += readSize) c.feed(input.mid(at, readSize));
        }
        if (count != 1) state.SkipWithError("the measurement after the malformed bytes was lost");
    }
    state.SetBytesProcessed(state.iterations() * input.size());
    state.SetComplexityN(input.size());
}

// A run of "<" closed by one ">", in one read: each "<" is dropped on its own.
void BM_MalformedLessThanRun(benchmark::State& state) {
    frameThenMeasure(state, repeated("<", static_cast<int>(state.range(0))) + ">", 0);
}
BENCHMARK(BM_MalformedLessThanRun)
    ->Arg(256 << 10)
    ->Arg(2 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// "<a <a <a ... <a />": start tags broken by the next "<", in one read.
void BM_MalformedOpenStartTags(benchmark::State& state) {
    frameThenMeasure(state, repeated("<a ", static_cast<int>(state.range(0))) + "/>", 0);
}
BENCHMARK(BM_MalformedOpenStartTags)->Arg(40000)->Arg(320000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A measurement holding a long run of "<", arriving in 1 KiB reads.
void BM_MalformedMessageInReads(benchmark::State& state) {
    frameThenMeasure(state, "<measurement>" + repeated("<", static_cast<int>(state.range(0))) + "</measurement>", 1024);
}
BENCHMARK(BM_MalformedMessageInReads)
    ->Arg(256 << 10)
    ->Arg(2 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Deeply nested start tags closed by a wrong end tag, in one read: no
// "<" in it is the start of a message.
void BM_MalformedNesting(benchmark::State& state) {
    frameThenMeasure(state, repeated("<a>", static_cast<int>(state.range(0))) + "</b>", 0);
}
BENCHMARK(BM_MalformedNesting)->Arg(10000)->Arg(80000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A message whose text has no markup for megabytes, in 1 KiB reads:
// each read must look at its own bytes only.
void BM_LongTextInReads(benchmark::State& state) {
    frameThenMeasure(state, "<config>" + repeated("0.125 ", static_cast<int>(state.range(0)) / 6) + "</config>", 1024);
}
BENCHMARK(BM_LongTextInReads)->Arg(2 << 20)->Arg(8 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
