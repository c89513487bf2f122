// ev40_soak: the photo frame played for many hours of board time with a seeded random
// stylus, the polling loops fast-forwarded and the write guard on. After every pack's
// transition (when the program waits for a touch) the frame buffer must equal the photo of
// the pack shown; after every round of the album the process's resident memory must not have
// grown. Stops at the board-time goal or at the host-time budget, whichever comes first, and
// prints what it ran.
//
//   ev40_soak [--hours H] [--host-minutes M] [--seed S]     (defaults 24, 10, 1)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/board.h"
#include "board/loader.h"
#include "front/run/board_io.h"
#include "front/run/idle_detector.h"

namespace {

using ev40::Board;
using ev40::Clock;

constexpr int kPacks = 29;
constexpr uint64_t kMs = Clock::kPicosPerSecond / 1000;
constexpr uint64_t kStepPs = 2 * kMs;
constexpr uint64_t kDisplayPs = 3000 * kMs;  // every pack is shown for 3 s
constexpr uint32_t kPhotoBytes = 38400;
// Above this growth of the resident set after the first round, memory is leaking.
constexpr long kRssSlackBytes = 8l << 20;

struct Options {
    double hours = 24;
    double host_minutes = 10;
    uint32_t seed = 1;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--hours") o.hours = std::stod(argv[i + 1]);
        else if (name == "--host-minutes") o.host_minutes = std::stod(argv[i + 1]);
        else if (name == "--seed") o.seed = uint32_t(std::stoul(argv[i + 1]));
        else throw std::invalid_argument("unknown option " + name);
    }
    return o;
}

long rss_bytes()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// What lcd_bmp2photo makes of a 320 x 240 BMP: rows turned upside down, bytes complemented.
std::vector<uint8_t> photo_of(const std::string& path, const ev40::PictureSlot& slot)
{
    const std::vector<uint8_t> bmp = ev40::read_picture(path, slot);  // checked: 4 bpp, the slot's size
    const uint32_t offset = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | uint32_t(bmp[13]) << 24;
    std::vector<uint8_t> photo(kPhotoBytes);
    for (uint32_t row = 0; row < 240; ++row)
        for (uint32_t x = 0; x < 160; ++x) photo[(239 - row) * 160 + x] = uint8_t(~bmp[offset + row * 160 + x]);
    return photo;
}

// The board advanced in small steps of virtual time, watched for the wait for a touch.
class Driver final : public ev40::BoardEventListener {
public:
    explicit Driver(Board& board) : board_(board)
    {
        board_.events().subscribe(*this, ev40::event_kind(ev40::BoardEventKind::RegisterRead) |
                                             ev40::event_kind(ev40::BoardEventKind::RegisterWrite));
    }
    ~Driver() { board_.events().unsubscribe(*this); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void on_board_event(const ev40::BoardEvent& e) override
    {
        idle_.access(e.kind == ev40::BoardEventKind::RegisterWrite, e.access.address, e.access.value, e.cycle);
    }

    uint64_t now() const { return board_.clock().picoseconds(); }

    void step()
    {
        const ev40::RunResult r = board_.run_until_picoseconds(now() + kStepPs);
        if (board_.finished()) throw std::runtime_error("the run ended: " + r.message);
        idle_.settle(board_.clock().cycles_for_picoseconds(kStepPs));
    }
    void advance_to(uint64_t ps)
    {
        while (now() < ps) step();
    }
    // Until the program polls the pen-down line with the pen up; throws after `limit_ps`.
    void wait_idle(uint64_t limit_ps)
    {
        idle_.restart();
        const uint64_t end = now() + limit_ps;
        while (!idle_.idle()) {
            if (now() >= end) throw std::runtime_error("no wait for a touch at " + board_.where());
            step();
        }
    }
    void tap(int x, int y, uint64_t hold_ps)
    {
        ev40::board_io::pen_press(board_, x, y);
        advance_to(now() + hold_ps);
        ev40::board_io::pen_release(board_);
    }

private:
    Board& board_;
    ev40::IdleDetector idle_;
};

// Corners and cross of the calibration, then the title page.
void start_up(Driver& d)
{
    const int taps[][2] = {{1, 1}, {318, 238}, {160, 120}, {160, 120}};
    for (const auto& t : taps) {
        d.wait_idle(60'000 * kMs);
        d.tap(t[0], t[1], 200 * kMs);
    }
}

struct Figures {
    uint64_t packs = 0, rounds = 0, touches = 0, menus = 0, mismatches = 0;
    long rss_first_round = 0, rss_peak = 0, rss_last = 0;
};

int next(int i) { return i == kPacks - 1 ? 0 : i + 1; }
int previous(int i) { return i == 0 ? kPacks - 1 : i - 1; }

// One pack: the program waits for a touch with pack i on the screen. Returns the next pack.
int play_pack(Driver& d, Board& board, const std::vector<uint8_t> photos[2], int i, std::mt19937& rng, Figures& f)
{
    d.wait_idle(10'000 * kMs);
    const uint64_t waiting_since = d.now();
    if (board.read_bytes(board.symbol("lcd_buffer"), kPhotoBytes) != photos[i % 2]) {
        ++f.mismatches;
        std::fprintf(stderr, "soak: pack %d not on the screen at %s\n", i, board.where().c_str());
    }
    const unsigned choice = rng() % 100;
    if (choice < 86) {  // no touch: the display time runs out
        d.advance_to(waiting_since + kDisplayPs + 20 * kMs);
        return next(i);
    }
    ++f.touches;
    d.advance_to(waiting_since + (rng() % 2500) * kMs);
    const int y = int(rng() % 240);
    if (choice < 91) {
        d.tap(int(rng() % 141), y, 100 * kMs);
        d.advance_to(d.now() + 150 * kMs);
        return previous(i);
    }
    if (choice < 96) {
        d.tap(180 + int(rng() % 140), y, 100 * kMs);
        d.advance_to(d.now() + 150 * kMs);
        return next(i);
    }
    // The centre opens the menu; a touch away from "SALIR" resumes the same pack.
    ++f.menus;
    d.tap(141 + int(rng() % 39), y, 100 * kMs);
    d.wait_idle(10'000 * kMs);
    d.tap(250, 210, 100 * kMs);
    d.advance_to(d.now() + 150 * kMs);
    return i;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows in a log while a long run goes on
    try {
        const Options o = parse(argc, argv);
        const auto host_start = std::chrono::steady_clock::now();
        auto host_seconds = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
        };
        Board board(EV40_FIRMWARE_ELF, ev40::BoardOptions{.fast_forward = true, .guard = true});
        const std::string assets = ev40::default_pictures_dir();
        const std::vector<uint8_t> photos[2] = {photo_of(assets + "/ARBOL.bmp", ev40::picture_slots()[0]),
                                                photo_of(assets + "/PICACHU.bmp", ev40::picture_slots()[1])};
        Driver d(board);
        std::mt19937 rng(o.seed);
        start_up(d);
        // Hours of play: the start-up (banner, calibration, title page) does not count.
        const uint64_t start_ps = board.clock().picoseconds();
        Figures f;
        int i = 0;
        auto board_hours = [&] {
            return double(board.clock().picoseconds() - start_ps) / double(Clock::kPicosPerSecond) / 3600;
        };
        while (board_hours() < o.hours && host_seconds() < o.host_minutes * 60) {
            i = play_pack(d, board, photos, i, rng, f);
            if (++f.packs % kPacks != 0) continue;
            ++f.rounds;
            f.rss_last = rss_bytes();
            if (f.rounds == 1) f.rss_first_round = f.rss_last;
            f.rss_peak = std::max(f.rss_peak, f.rss_last);
            if (f.rounds % 20 == 0)
                std::printf("soak: %llu rounds, %.2f board hours, %.0f host s, rss %ld KB\n",
                            (unsigned long long)f.rounds, board_hours(), host_seconds(), f.rss_last >> 10);
        }
        const double hours = board_hours();
        const double host = host_seconds();
        std::printf("soak: seed %u, %.3f board hours (%.0f s) in %.1f host s, %.1f board s per host s\n", o.seed,
                    hours, hours * 3600, host, hours * 3600 / host);
        std::printf("soak: %llu rounds, %llu packs, %llu touches (%llu menus), %llu frame-buffer mismatches\n",
                    (unsigned long long)f.rounds, (unsigned long long)f.packs, (unsigned long long)f.touches,
                    (unsigned long long)f.menus, (unsigned long long)f.mismatches);
        if (f.rounds == 0)
            std::printf("soak: no round completed, rss %ld KB\n", rss_bytes() >> 10);
        else
            std::printf("soak: rss after round 1 %ld KB, peak %ld KB, last %ld KB\n", f.rss_first_round >> 10,
                        f.rss_peak >> 10, f.rss_last >> 10);
        if (hours < o.hours)
            std::printf("soak: %.3g h of board time would take about %.0f host minutes at this rate\n", o.hours,
                        o.hours * 3600 / (hours * 3600 / host) / 60);
        const bool leak = f.rounds > 1 && f.rss_last - f.rss_first_round > kRssSlackBytes;
        if (leak) std::printf("soak: resident memory grew by %ld KB\n", (f.rss_last - f.rss_first_round) >> 10);
        return f.mismatches == 0 && !leak ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 1;
    }
}
