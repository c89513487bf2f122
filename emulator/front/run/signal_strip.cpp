/*
 * Keeps a sliding window of level changes for the selected signals, one row for each. BoardSignals
 * reports into begin() and change(), while refresh() brings it up to the board's time and then
 * folds changes older than kKeptPs into the row's `before`. That way Row::at() still knows the
 * level at the old edge of the window.
 */
#include "front/run/signal_strip.h"

namespace ev40 {

SignalStrip::SignalStrip(Board& board, std::vector<bool> selection) : board_(board), selection_(std::move(selection))
{
    const BoardSignalList& list = board_signals_list();
    row_of_.assign(list.signals.size(), -1);
    for (size_t i = 0; i < list.signals.size() && i < selection_.size(); ++i)
        if (selection_[i]) {
            row_of_[i] = int(rows_.size());
            rows_.push_back({list.signals[i].name, Level::Unknown, {}});
        }
    start();
}

SignalStrip::~SignalStrip() = default;

void SignalStrip::start()
{
    // The old BoardSignals is destroyed before its successor is built, so the two never report to
    // this sink at once.
    signals_.reset();
    signals_ = std::make_unique<BoardSignals>(board_, *this, selection_);
}

void SignalStrip::refresh()
{
    if (signals_->ended()) start();  // the board went back: the strip goes on from there
    signals_->settle();
    now_ps_ = board_.clock().picoseconds();
    for (Row& row : rows_)
        while (!row.changes.empty() && row.changes.front().first + kKeptPs < now_ps_) {
            row.before = row.changes.front().second;
            row.changes.pop_front();
        }
}

void SignalStrip::begin(uint64_t ps, const std::vector<Level>& levels)
{
    now_ps_ = ps;
    for (size_t i = 0; i < levels.size(); ++i)
        if (row_of_[i] >= 0) {
            Row& row = rows_[size_t(row_of_[i])];
            row.changes.clear();
            row.before = levels[i];
        }
}

void SignalStrip::change(uint64_t ps, uint32_t signal, Level level)
{
    if (row_of_[signal] < 0) return;
    Row& row = rows_[size_t(row_of_[signal])];
    // A full row folds its oldest change into `before`: it reaches less far back, but at() stays
    // right for the times still covered.
    if (row.changes.size() == kMaxChanges) {
        row.before = row.changes.front().second;
        row.changes.pop_front();
    }
    row.changes.push_back({ps, level});
}

void SignalStrip::end(uint64_t) {}

Level SignalStrip::Row::at(uint64_t ps) const
{
    Level level = before;
    for (const auto& [when, l] : changes) {
        // Relies on changes being in time order; one exactly at `ps` already counts.
        if (when > ps) break;
        level = l;
    }
    return level;
}

}  // namespace ev40
