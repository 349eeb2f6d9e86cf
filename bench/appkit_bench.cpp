// The AppKit layer's hand-off from a worker thread to the main thread: 100,000 queued
// setDoubleValue: calls on a progress indicator and 10,000 blocking isVisible round trips on a
// window, each beside QMetaObject::invokeMethod doing the same through Qt's queued and
// blocking-queued connections. The benchmarks run on a worker while the main thread runs Qt's
// loop (offscreen), as a transfer thread of the import program does.
#include "appkit/AppKit.h"

#include <QApplication>
#include <QMetaObject>
#include <QProgressBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kSetters = 100000;
constexpr int kRoundTrips = 10000;

Ref<NSProgressIndicator> gIndicator;
QProgressBar* gBar = nullptr;  // a second bar for the anchor
Ref<NSWindow> gWindow;

void BM_SetDoubleValueQueued(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kSetters; ++i)
            gIndicator->setDoubleValue(i % 100);
        benchmark::DoNotOptimize(gIndicator->doubleValue());  // waits until the queue is served
    }
    state.SetItemsProcessed(state.iterations() * kSetters);
}

void BM_SetValueInvokeMethodQueuedAnchor(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kSetters; ++i)
            QMetaObject::invokeMethod(gBar, [i] { gBar->setValue(i % 100); }, Qt::QueuedConnection);
        int value = 0;
        QMetaObject::invokeMethod(gBar, [&] { value = gBar->value(); }, Qt::BlockingQueuedConnection);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * kSetters);
}

void BM_IsVisibleBlocking(benchmark::State& state) {
    for (auto _ : state) {
        int shown = 0;
        for (int i = 0; i < kRoundTrips; ++i)
            shown += gWindow->isVisible();
        benchmark::DoNotOptimize(shown);
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void BM_IsVisibleInvokeMethodBlockingAnchor(benchmark::State& state) {
    QWidget* window = static_cast<QWidget*>(vardo::hit::WindowQWidget(gWindow->windowRef()));
    for (auto _ : state) {
        int shown = 0;
        for (int i = 0; i < kRoundTrips; ++i)
            QMetaObject::invokeMethod(window, [&] { shown += window->isVisible(); }, Qt::BlockingQueuedConnection);
        benchmark::DoNotOptimize(shown);
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

BENCHMARK(BM_SetDoubleValueQueued)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SetValueInvokeMethodQueuedAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_IsVisibleBlocking)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_IsVisibleInvokeMethodBlockingAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    vardo::hit::InitializeUserInterface();
    gWindow = New<NSWindow>();
    gWindow->initWithContentRect(NSMakeRect(100, 100, 400, 200));
    gWindow->orderFront(nullptr);
    gIndicator = New<NSProgressIndicator>();
    auto* bar = new QProgressBar(gWindow->contentView()->widget());
    gIndicator->attachWidget(bar);
    gBar = new QProgressBar(gWindow->contentView()->widget());
    gBar->setRange(0, 100);

    std::atomic<bool> done{false};
    std::thread worker([&] {
        benchmark::RunSpecifiedBenchmarks();
        done = true;
        QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    if (!done)
        QApplication::exec();
    worker.join();
    benchmark::Shutdown();
    gIndicator = nullptr;
    gWindow = nullptr;
    return 0;
}
