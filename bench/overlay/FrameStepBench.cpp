// The confetti frame step alone, and the renderer's draw-list pass, at fixed particle counts.
#include "overlay/PlimzetScene.h"
#include "overlay/SpriteRenderer.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <memory>

using namespace plimzet;

namespace {

// A scene holding `count` live rain particles. The scene is tall enough that no particle leaves
// it during the run, so every step moves the same number.
struct HeldScene {
    explicit HeldScene(int count)
        : now(std::make_shared<double>(1000.0)),
          scene(
              QSizeF(1920, 1e12), [now = now] { return *now; }, std::make_unique<RandomSource>(1)) {
        // massive/epic spawns 420 in 60 batches; massive/brief 400 in 5.
        const PlimzetDuration duration = count % 420 == 0 ? PlimzetDuration::epic : PlimzetDuration::brief;
        const int perBurst = count % 420 == 0 ? 420 : 400;
        for (int i = 0; i < count / perBurst; ++i)
            scene.addBurst("🎉", PlimzetIntensity::massive, duration, PlimzetStyle::rain);
        *now += 13;
        scene.update(0);
    }
    void step() {
        *now += 1.0 / 60;
        scene.update(0);
    }

    std::shared_ptr<double> now;
    PlimzetScene scene;
};

void frameStep(benchmark::State &state) {
    HeldScene held(static_cast<int>(state.range(0)));
    if (held.scene.particles().size() != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("wrong particle count");
    for (auto _ : state)
        held.step();
    state.counters["particles"] = static_cast<double>(held.scene.particles().size());
}
BENCHMARK(frameStep)->Arg(420)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The renderer's pass that turns the scene into cached, pre-turned images (no pixels drawn).
void drawListPass(benchmark::State &state) {
    HeldScene held(static_cast<int>(state.range(0)));
    SpriteRenderer renderer;
    for (auto _ : state) {
        held.step();
        benchmark::DoNotOptimize(renderer.prepare(held.scene, 1.0));
    }
}
BENCHMARK(drawListPass)->Arg(420)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The first frame of a new emoji: every size and turn rasterised from scratch.
void coldDrawListPass(benchmark::State &state) {
    HeldScene held(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        SpriteRenderer renderer;
        benchmark::DoNotOptimize(renderer.prepare(held.scene, 1.0));
    }
}
BENCHMARK(coldDrawListPass)->Arg(420)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
