// The engine's own cost per device callback: processRealtime over a graph whose root does nothing, so the
// figure is chunking, the floating-point mode switch, the host-time stamps and the media queue's wake-up.
// budget_ns is the callback's real-time budget at 48 kHz; the goal is a time below 1 % of it at 64 frames.
#include "bench/EmptyGraphEngine.h"

#include <benchmark/benchmark.h>

namespace {

BENCHMARK(engine::bench::processRealtimeEmptyGraph)->Arg(64)->Arg(256)->Arg(1024);

} // namespace
