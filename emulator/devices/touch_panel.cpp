/*
 * Turns a pen position into what the board can sense: the level of the pen-down line and two
 * converter readings. A callback gives the plate drive each time it is needed, and the drive
 * decides which of these responds to the pen. Pen moves and port changes therefore both end in
 * update_pen_line(), which tells the listener only when the level differs. Readings are computed
 * on demand.
 */
#include "devices/touch_panel.h"

#include <algorithm>
#include <sstream>

#include "core/state_io.h"

#include "core/board_events.h"

namespace ev40 {

namespace {
// The plates' drive as the ports give it: PE7..PE4 at their bits of PDATE, the pins high.
using namespace chip::PORTS;
constexpr uint8_t kPlateMask = PDATE_PE4.mask() | PDATE_PE5.mask() | PDATE_PE6.mask() | PDATE_PE7.mask();
constexpr uint8_t kDriveX = PDATE_PE5.mask() | PDATE_PE6.mask();
constexpr uint8_t kDriveY = PDATE_PE4.mask() | PDATE_PE7.mask();
constexpr uint8_t kDriveStandby = PDATE_PE4.mask() | PDATE_PE5.mask() | PDATE_PE7.mask();
constexpr int kFullScale = 1023;
}  // namespace

TouchPanel::TouchPanel(PanelTransfer transfer) : transfer_(transfer), noise_(transfer.seed) {}

void TouchPanel::set_transfer(const PanelTransfer& transfer)
{
    transfer_ = transfer;
    // Restarts the noise sequence, even when only other settings differ.
    noise_.seed(transfer.seed);
}

void TouchPanel::set_plate_drive(std::function<uint8_t()> drive)
{
    drive_ = std::move(drive);
    update_pen_line();
}

void TouchPanel::set_pen_line_listener(std::function<void(bool)> listener)
{
    listener_ = std::move(listener);
    line_ = pen_line();
    // The listener gets the present level at once, so that it does not have to wait for the first
    // change.
    if (listener_) listener_(line_);
}

void TouchPanel::reset()
{
    line_ = pen_line();
    // Called directly because update_pen_line() stays silent when the level has not changed.
    if (listener_) listener_(line_);
}

void TouchPanel::press(int x, int y)
{
    const bool was_pressed = pressed_;
    pressed_ = true;
    move(x, y);
    // Sent after move(), so the event carries the clamped position. A press with the pen already
    // down is only a move.
    if (events_ && !was_pressed) events_->pen(true, position_.x, position_.y);
}

void TouchPanel::move(int x, int y)
{
    position_ = {std::clamp(x, 0, kWidth - 1), std::clamp(y, 0, kHeight - 1)};
    update_pen_line();
}

void TouchPanel::release()
{
    const bool was_pressed = pressed_;
    pressed_ = false;
    update_pen_line();
    if (events_ && was_pressed) events_->pen(false, position_.x, position_.y);
}

TouchPanel::Arrangement TouchPanel::arrangement() const
{
    // With no callback set the drive counts as 0, which matches no arrangement.
    switch (drive_ ? drive_() & kPlateMask : 0) {
    case kDriveX: return Arrangement::XMeasurement;
    case kDriveY: return Arrangement::YMeasurement;
    case kDriveStandby: return Arrangement::Standby;
    default: return Arrangement::Other;
    }
}

bool TouchPanel::pen_line() const { return !(pressed_ && arrangement() == Arrangement::Standby); }

void TouchPanel::update_pen_line()
{
    const bool line = pen_line();
    if (line == line_) return;
    line_ = line;
    if (listener_) listener_(line_);
}

uint16_t TouchPanel::reading(int from, int to, int step, int steps)
{
    // Integer division truncates toward zero, so half the divisor is added on a rising scale and
    // subtracted on a falling one. By default x = 160 gives 120 + (249600 + 319) / 638 = 511.
    int value = from + ((to - from) * step * 2 + (to >= from ? steps : -steps)) / (2 * steps);  // rounded
    if (transfer_.noise) {
        // A noise of 3 gives a span of 7: a draw of 0 to 6, less 3, lies in -3 to 3.
        const uint32_t span = 2u * transfer_.noise + 1;
        value += int(noise_() % span) - int(transfer_.noise);
    }
    // Clamped while still signed, since a negative value would wrap to a large one in uint16_t.
    return uint16_t(std::clamp(value, 0, kFullScale));
}

uint16_t TouchPanel::ain1()
{
    // Returns before any noise is drawn, so such a reading does not advance the generator.
    if (!pressed_ || arrangement() != Arrangement::XMeasurement) return transfer_.no_contact;
    return reading(transfer_.x_left, transfer_.x_right, position_.x, kWidth - 1);
}

uint16_t TouchPanel::ain0()
{
    if (!pressed_ || arrangement() != Arrangement::YMeasurement) return transfer_.no_contact;
    // Pixel rows count downwards and the reading grows upwards, hence the flip: by default y = 60
    // becomes step 179 and reads 694.
    return reading(transfer_.y_bottom, transfer_.y_top, kHeight - 1 - position_.y, kHeight - 1);
}

void TouchPanel::save(StateWriter& out) const
{
    out.begin("touch panel");
    for (uint16_t v : {transfer_.x_left, transfer_.x_right, transfer_.y_bottom, transfer_.y_top,
                       transfer_.no_contact, transfer_.noise})
        out.u16(v);
    out.u32(transfer_.seed);
    std::ostringstream noise;
    // The generator's full state is saved, since the seed alone would restart the sequence after a
    // load.
    noise << noise_;
    out.text(noise.str());
    out.boolean(pressed_);
    out.u32(uint32_t(position_.x));
    out.u32(uint32_t(position_.y));
    out.boolean(line_);
    out.end();
}

void TouchPanel::load(StateReader& in)
{
    in.begin("touch panel");
    for (uint16_t* v : {&transfer_.x_left, &transfer_.x_right, &transfer_.y_bottom, &transfer_.y_top,
                        &transfer_.no_contact, &transfer_.noise})
        *v = uint16_t(in.at_most(in.u16(), kFullScale, "panel transfer reading"));
    transfer_.seed = in.u32();
    std::istringstream noise(in.text());
    noise >> noise_;
    if (!noise) in.fail("the noise generator's state does not read back");
    pressed_ = in.boolean();
    position_.x = int(in.below(kWidth, "pen x"));
    position_.y = int(in.below(kHeight, "pen y"));
    // Restored as saved, without calling the listener.
    line_ = in.boolean();
    in.end();
}

}  // namespace ev40
