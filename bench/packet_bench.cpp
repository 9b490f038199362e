// Packet operations on a small (about 200 bytes) and a large (about 20 kilobytes) packet.
// Every operation is a substring search over the whole text, so cost grows with the text;
// the tag read and replaced sits at the end, the worst case for the search.
#include "core/Packet.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

namespace {

// A packet of about `bytes` UTF-8 bytes: Korean and ASCII fields, a quote, a backslash and a
// line feed (so the script escaping has work), and the tag "LAST" at the end.
QString MakeText(int bytes) {
    QString text = QStringLiteral("<PKT><GBN>2005</GBN><TIT>삼성전자 목표가 도달 \"알림\"</TIT>");
    int n = 0;
    while (text.toUtf8().size() < bytes - 40) {
        text += QStringLiteral("<F%1>가격 71,200 \\ 거래량\n%1</F%1>").arg(n);
        ++n;
    }
    text += QStringLiteral("<LAST>끝</LAST></PKT>");
    return text;
}

const QString& Text(int size) {
    static const QString small = MakeText(200);
    static const QString large = MakeText(20 * 1024);
    return size == 0 ? small : large;
}

void SetLabel(benchmark::State& state) {
    const QString& text = Text(static_cast<int>(state.range(0)));
    state.SetLabel(std::to_string(text.toUtf8().size()) + " B");
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}

void BM_GetValue(benchmark::State& state) {
    CPacket p(Text(static_cast<int>(state.range(0))));
    const QString tag = QStringLiteral("LAST");
    const QString def;
    for (auto _ : state)
        benchmark::DoNotOptimize(p.GetValue(tag, def));
    SetLabel(state);
}

void BM_SetValue(benchmark::State& state) {
    CPacket p(Text(static_cast<int>(state.range(0))));
    const QString tag = QStringLiteral("LAST");
    const QString a = QStringLiteral("값 하나"), b = QStringLiteral("값 둘");
    bool flip = false;
    for (auto _ : state) {
        p.SetValue(tag, flip ? a : b);
        flip = !flip;
    }
    benchmark::DoNotOptimize(p.GetText());
    SetLabel(state);
}

void BM_GetScriptText(benchmark::State& state) {
    CPacket p(Text(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(p.GetScriptText());
    SetLabel(state);
}

void BM_ToAnsi(benchmark::State& state) {
    CPacket p(Text(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(p.ToAnsi());
    SetLabel(state);
}

// Baseline for the figures above: one plain copy of the text, what any operation costs at least.
void BM_CopyText(benchmark::State& state) {
    CPacket p(Text(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        QString copy = p.GetText();
        copy.detach();
        benchmark::DoNotOptimize(copy);
    }
    SetLabel(state);
}

}  // namespace

// Argument 0: the small packet, 1: the large one.
BENCHMARK(BM_CopyText)->Arg(0)->Arg(1);
BENCHMARK(BM_GetValue)->Arg(0)->Arg(1);
BENCHMARK(BM_SetValue)->Arg(0)->Arg(1);
BENCHMARK(BM_GetScriptText)->Arg(0)->Arg(1);
BENCHMARK(BM_ToAnsi)->Arg(0)->Arg(1);

namespace {

// The copy and each operation timed turn about in one loop, so a change of the machine's load
// falls on both; the minimum over many rounds is each one's cost without interruptions.
// Prints one JSON object: nanoseconds per call at 200 B and 20 KB.
int Interleaved(int rounds) {
    using Clock = std::chrono::steady_clock;
    std::printf("{");
    for (int size = 0; size < 2; ++size) {
        const QString& text = Text(size);
        CPacket get(text), set(text), script(text), ansi(text), copySrc(text);
        const QString tag = QStringLiteral("LAST"), def, a = QStringLiteral("값 하나"), b = QStringLiteral("값 둘");
        bool flip = false;
        const std::function<void()> ops[] = {
            [&] { QString c = copySrc.GetText(); c.detach(); benchmark::DoNotOptimize(c); },
            [&] { benchmark::DoNotOptimize(get.GetValue(tag, def)); },
            [&] { set.SetValue(tag, flip ? a : b); flip = !flip; },
            [&] { benchmark::DoNotOptimize(script.GetScriptText()); },
            [&] { benchmark::DoNotOptimize(ansi.ToAnsi()); },
        };
        const char* names[] = {"CopyText", "GetValue", "SetValue", "GetScriptText", "ToAnsi"};
        const int inner = size == 0 ? 64 : 4;   // calls per timing, well above the clock's grain
        double best[5];
        std::fill(std::begin(best), std::end(best), std::numeric_limits<double>::max());
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 5; ++k) {
                const auto t0 = Clock::now();
                for (int i = 0; i < inner; ++i)
                    ops[k]();
                const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / inner;
                best[k] = std::min(best[k], ns);
            }
        }
        for (int k = 0; k < 5; ++k)
            std::printf("%s\"%s/%d\": %.1f", size || k ? ", " : "", names[k], size, best[k]);
    }
    std::printf("}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--interleaved"))
            return Interleaved(std::max(1, std::atoi(argv[i + 1])));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
