// A client that floods the desktop does not slow the others below half their input rate. Keys
// injected as a tool does, in batches, reach a well-behaved program's window procedure; the rate
// of each batch is measured alone and while another client floods the desktop with messages as
// fast as its socket takes them (pointer events for no window and window lists, which it reads).
// Rows interleave in a random order with random pauses; the report gives the median rate and the
// rate of the slowest batch in a hundred (p99 of the time) for both, and their ratio (target 0.5).
#include "desktop_fixture.h"
#include "latency_report.h"
#include "win_bench_client.h"

#include "connection_to_desktop.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace pm::protocol;
using Clock = std::chrono::steady_clock;

constexpr long kBatch = 2000;
constexpr int kRounds = 60;

// A peer that sends packets full of messages while flooding() holds, and reads what it is answered.
class Flooder {
public:
    explicit Flooder(const std::string& path) : connection_(path, error_)
    {
        reader_ = std::thread([this] {
            while (connection_.Receive(-1)) {
            }
        });
        writer_ = std::thread([this] {
            std::uint32_t req = 1;
            while (!stop_.load()) {
                if (!flooding_.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                for (int i = 0; i < 2000; ++i)
                    connection_.Queue(InjectPointer{0, 0, WM_MOUSEMOVE, 600, 470 - i % 50});
                connection_.Queue(ListWindows{req++});
                if (!connection_.Flush()) {
                    dropped_.store(true);
                    return;
                }
                ++packets_;
            }
        });
    }
    ~Flooder()
    {
        stop_.store(true);
        writer_.join();
        connection_.Shutdown();
        reader_.join();
    }
    bool open() const { return connection_.is_open() && !dropped_.load(); }
    void Flood(bool on) { flooding_.store(on); }
    long packets() const { return packets_.load(); }

private:
    std::string error_;
    ProgramConnection connection_;
    std::atomic<bool> stop_{false}, flooding_{false}, dropped_{false};
    std::atomic<long> packets_{0};
    std::thread reader_, writer_;
};

} // namespace

int main()
{
    pm::test::Desktop desktop;
    pm::bench::FocusedWindow window;
    std::string error;
    ToolConnection tool(desktop.socket_path(), error);
    Flooder flooder(desktop.socket_path());
    if (!tool.is_open() || !flooder.open()) {
        std::fprintf(stderr, "flood_fairness_bench: cannot connect to the desktop: %s\n", error.c_str());
        return 1;
    }

    // Keys per second for one batch, from its first injection to its last WM_CHAR; 0 when the
    // batch did not arrive whole within 30 s.
    auto batch = [&] {
        const long target = pm::bench::g_chars.load() + kBatch;
        const auto t0 = Clock::now();
        for (long i = 0; i < kBatch; ++i)
            tool.Queue(InjectKey{0, window.hwnd(), KC_CHAR | KC_SCANCODE, 1, 0x1E, 'a', 0});
        tool.Flush();
        while (pm::bench::g_chars.load(std::memory_order_acquire) < target) {
            if (Clock::now() - t0 > std::chrono::seconds(30))
                return 0.0;
            std::this_thread::yield();
        }
        return kBatch / std::chrono::duration<double>(Clock::now() - t0).count();
    };

    for (int i = 0; i < 3; ++i)
        batch();
    pm::bench::RandomPause pause(1000, 20000);
    std::vector<double> alone, flooded; // seconds per batch
    const long packets_before = flooder.packets();
    for (int round = 0; round < kRounds; ++round) {
        std::vector<bool> order{false, true};
        pause.Shuffle(order);
        for (bool flood : order) {
            flooder.Flood(flood);
            if (flood)
                std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the flood is under way
            pause();
            const double rate = batch();
            flooder.Flood(false);
            if (rate == 0) {
                std::fprintf(stderr, "flood_fairness_bench: a batch of keys did not arrive\n");
                return 1;
            }
            (flood ? flooded : alone).push_back(1.0 / rate); // seconds per key, for the spread
        }
        if (!flooder.open()) {
            std::fprintf(stderr, "flood_fairness_bench: the desktop dropped the flooder\n");
            return 1;
        }
    }
    const long packets = flooder.packets() - packets_before;

    auto alone_spread = pm::bench::SpreadOf(alone), flooded_spread = pm::bench::SpreadOf(flooded);
    std::printf("keys to a window alone          median %9.0f keys/s   p99 %9.0f keys/s   (%d batches of %ld)\n",
                1 / alone_spread.median, 1 / alone_spread.p99, kRounds, kBatch);
    std::printf("keys to a window beside a flood median %9.0f keys/s   p99 %9.0f keys/s   (%ld flood packets)\n",
                1 / flooded_spread.median, 1 / flooded_spread.p99, packets);
    const double median_ratio = alone_spread.median / flooded_spread.median,
                 p99_ratio = alone_spread.p99 / flooded_spread.p99;
    std::printf("flooded / alone (target >= 0.5) median %.2f   p99 %.2f\n", median_ratio, p99_ratio);
    using pm::bench::Format;
    pm::bench::TableRow("input: keys to a window while another client floods the desktop",
                        Format("%.0f keys/s", 1 / flooded_spread.median) + " (p99 " +
                            Format("%.0f", 1 / flooded_spread.p99) + "): " + Format("%.2fx", median_ratio) + " (p99 " +
                            Format("%.2fx", p99_ratio) + ")",
                        "median >= 0.5x",
                        "alone " + Format("%.0f keys/s", 1 / alone_spread.median) + " (p99 " +
                            Format("%.0f", 1 / alone_spread.p99) + ")",
                        median_ratio >= 0.5);
    return 0;
}
