// The edit control's text under a load that inserts one character at a time at the cursor, as the
// sample viewer's reader does: time per insertion for 1,000,000 and 4,000,000 characters (linear
// when the larger takes at most 4.4 times as long) and bytes held per character (at most 4), both
// from the text's own accounting and from the allocator's. The floor beside it is a std::string
// that appends the same characters, the least any store of the text can do.
#include "mle_text.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using pm::controls::MleText;

// Lines of 63 characters and a CR, like a text file whose LFs the reader dropped.
char CharacterAt(std::size_t i) { return i % 64 == 63 ? '\r' : static_cast<char>('a' + i % 26); }

std::size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd; // small blocks and mapped large ones
}

struct Load {
    double seconds = 0;
    std::size_t model_bytes = 0; // the text's own accounting; 0 for the floor
    std::size_t heap_bytes = 0;  // what the allocator handed out for it
};

// One character per call through a two-byte zero-terminated buffer, the way the message carries it.
Load InsertIntoText(std::size_t count) {
    const std::size_t heap_before = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    MleText text;
    char buffer[2] = {0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        buffer[0] = CharacterAt(i);
        benchmark::DoNotOptimize(text.Insert(buffer).inserted);
    }
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), text.BytesAllocated(), HeapInUse() - heap_before};
}

Load AppendToString(std::size_t count) {
    const std::size_t heap_before = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(CharacterAt(i));
        benchmark::DoNotOptimize(text.data());
    }
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), 0, HeapInUse() - heap_before};
}

void BM_InsertAtCursor(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    Load load;
    for (auto _ : state) {
        load = InsertIntoText(count);
        state.SetIterationTime(load.seconds);
    }
    state.counters["ns_per_insert"] = 1e9 * load.seconds / static_cast<double>(count);
    state.counters["model_bytes_per_char"] = static_cast<double>(load.model_bytes) / static_cast<double>(count);
    state.counters["heap_bytes_per_char"] = static_cast<double>(load.heap_bytes) / static_cast<double>(count);
}
BENCHMARK(BM_InsertAtCursor)->Arg(1'000'000)->Arg(4'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AppendToStringFloor(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    Load load;
    for (auto _ : state) {
        load = AppendToString(count);
        state.SetIterationTime(load.seconds);
    }
    state.counters["ns_per_insert"] = 1e9 * load.seconds / static_cast<double>(count);
    state.counters["heap_bytes_per_char"] = static_cast<double>(load.heap_bytes) / static_cast<double>(count);
}
BENCHMARK(BM_AppendToStringFloor)->Arg(1'000'000)->Arg(4'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The cursor in the middle of a text of 1,000,000 characters: the gap moves there once, and each
// insertion costs what it costs at the end.
void BM_InsertInTheMiddle(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::string existing(1'000'000, 'x');
    for (std::size_t i = 0; i < existing.size(); ++i) existing[i] = CharacterAt(i);
    double seconds = 0;
    for (auto _ : state) {
        MleText text;
        text.Insert(existing.c_str());
        text.SetCursor(existing.size() / 2);
        char buffer[2] = {0, 0};
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            buffer[0] = CharacterAt(i);
            benchmark::DoNotOptimize(text.Insert(buffer).inserted);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.counters["ns_per_insert"] = 1e9 * seconds / static_cast<double>(count);
}
BENCHMARK(BM_InsertInTheMiddle)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// What painting and cursor motion ask of the line index in a text of 4,000,000 characters whose gap
// stands in the middle: the line of an offset and the start of a line, next to a binary search in a
// full array of line starts, which costs 4 bytes per line more.
void LineQueries(benchmark::State& state, bool dense) {
    std::string existing(4'000'000, 'x');
    for (std::size_t i = 0; i < existing.size(); ++i) existing[i] = CharacterAt(i);
    MleText text;
    text.Insert(existing.c_str());
    text.SetCursor(existing.size() / 2);
    text.Insert("y");
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.Length(); ++i)
        if (text.At(i) == '\r') starts.push_back(i + 1);
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> offsets(0, text.Length());
    for (auto _ : state) {
        const std::size_t offset = offsets(rng);
        if (dense) {
            const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
            benchmark::DoNotOptimize(*(after - 1));
        } else {
            benchmark::DoNotOptimize(text.LineStart(text.LineOf(offset)));
        }
    }
}
void BM_LineOfAndStart(benchmark::State& state) { LineQueries(state, false); }
void BM_LineOfAndStart_DenseArrayFloor(benchmark::State& state) { LineQueries(state, true); }
BENCHMARK(BM_LineOfAndStart);
BENCHMARK(BM_LineOfAndStart_DenseArrayFloor);

double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The four loads in a fresh random order each round, so that both sizes and their floors see the same
// machine; the ratio of the medians is the linearity figure.
void BM_Linearity(benchmark::State& state) {
    enum Row { text_1m, text_4m, floor_1m, floor_4m };
    std::array<std::vector<double>, 4> ms;
    std::array<double, 4> bytes_per_char{};
    std::array<Row, 4> order{text_1m, text_4m, floor_1m, floor_4m};
    std::mt19937 rng(4);
    for (auto _ : state) {
        std::shuffle(order.begin(), order.end(), rng);
        double round = 0;
        for (const Row row : order) {
            const std::size_t count = row == text_1m || row == floor_1m ? 1'000'000 : 4'000'000;
            const Load load = row <= text_4m ? InsertIntoText(count) : AppendToString(count);
            ms[row].push_back(1e3 * load.seconds);
            bytes_per_char[row] = static_cast<double>(row <= text_4m ? load.model_bytes : load.heap_bytes) /
                                  static_cast<double>(count);
            round += load.seconds;
        }
        state.SetIterationTime(round);
    }
    const char* names[] = {"text_1M", "text_4M", "floor_1M", "floor_4M"};
    for (int row = 0; row < 4; ++row) {
        state.counters[std::string(names[row]) + "_median_ms"] = Quantile(ms[row], 0.5);
        state.counters[std::string(names[row]) + "_p99_ms"] = Quantile(ms[row], 0.99);
        state.counters[std::string(names[row]) + "_bytes_per_char"] = bytes_per_char[row];
    }
    state.counters["text_ratio_4M_to_1M"] = Quantile(ms[text_4m], 0.5) / Quantile(ms[text_1m], 0.5);
    state.counters["floor_ratio_4M_to_1M"] = Quantile(ms[floor_4m], 0.5) / Quantile(ms[floor_1m], 0.5);
}
BENCHMARK(BM_Linearity)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
