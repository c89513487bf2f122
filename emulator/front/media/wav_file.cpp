/*
 * Streams stereo sound into a WAV file while keeping about a second of it in memory. Frames
 * collect in a pending buffer; each flush appends them and then rewrites the header at the start
 * of the file with the new sizes. A failed write is only remembered on the way, and finish()
 * reports it.
 */
#include "front/media/wav_file.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "front/media/png_file.h"

namespace ev40 {

namespace {
constexpr uint16_t kChannels = 2;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kRateOfNoSound = 8000;

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Low half first: 0x12345678 becomes the bytes 78 56 34 12.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}

// RIFF's sizes are 32 bits: past 4 GB of sound they stay at their largest.
uint32_t clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }
}  // namespace

WavRecorder::WavRecorder(const std::string& path) : path_(path)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw ImageFileError(path + ": cannot create the WAV file (" + std::strerror(errno) + ")");
    write_header();
}

// Closes without writing pending samples or reporting errors; finish() does both and has to be
// called first.
WavRecorder::~WavRecorder()
{
    if (file_) std::fclose(file_);
}

void WavRecorder::write_header()
{
    const uint32_t rate = rate_hz_ ? rate_hz_ : kRateOfNoSound;
    // The 64-bit frame count keeps the product from wrapping. One second at 44100 Hz gives 176400
    // bytes.
    const uint64_t data = frames_ * kChannels * (kBitsPerSample / 8);
    std::vector<uint8_t> h;
    h.reserve(kHeaderBytes);
    for (char c : std::string("RIFF")) h.push_back(uint8_t(c));
    // RIFF's size leaves out its own first 8 bytes, so this is the data plus 36.
    put32(h, clamp32(data + kHeaderBytes - 8));
    for (char c : std::string("WAVEfmt ")) h.push_back(uint8_t(c));
    put32(h, 16);  // the format chunk's size
    put16(h, 1);   // PCM
    put16(h, kChannels);
    put32(h, rate);
    put32(h, rate * kChannels * (kBitsPerSample / 8));
    put16(h, kChannels * (kBitsPerSample / 8));
    put16(h, kBitsPerSample);
    for (char c : std::string("data")) h.push_back(uint8_t(c));
    put32(h, clamp32(data));
    const long end = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) failed_ = true;
    // On the first call `end` is 0 and the position stays just past the header, where the samples
    // begin. Later calls must return to the end, or the next samples would overwrite the old ones.
    if (end > long(kHeaderBytes)) std::fseek(file_, end, SEEK_SET);
}

void WavRecorder::add(const SoundFrame& frame)
{
    if (!file_) return;
    if (rate_hz_ == 0) rate_hz_ = frame.rate_hz;
    if (frame.rate_hz != rate_hz_ && !told_rate_change_) {
        told_rate_change_ = true;
        std::cerr << "ev40: --audio \"" << path_ << "\": the sample rate changed from " << rate_hz_ << " to "
                  << frame.rate_hz << " Hz; the file keeps " << rate_hz_ << " Hz\n";
    }
    pending_.push_back(frame.left);
    pending_.push_back(frame.right);
    ++frames_;
    // At 44100 Hz this flushes at frames 44100, 88200 and so on.
    if (frames_ % rate_hz_ == 0) flush_frames();
}

// Samples are little-endian, as the host's are not always.
void WavRecorder::flush_frames()
{
    std::vector<uint8_t> bytes;
    bytes.reserve(pending_.size() * 2);
    for (int16_t s : pending_) put16(bytes, uint16_t(s));
    pending_.clear();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    // Comes after the samples, so the sizes in the header cover data already written.
    write_header();
    std::fflush(file_);
}

void WavRecorder::finish()
{
    if (!file_) return;
    flush_frames();
    const bool ok = !failed_ && std::ferror(file_) == 0;
    // fclose can fail while writing out buffered data, so its result counts as well. The stream's
    // error flag is read before it, as the stream is gone afterwards.
    const bool closed = std::fclose(file_) == 0;
    // Cleared before the throw so that the destructor does not close the file a second time.
    file_ = nullptr;
    if (!ok || !closed) throw ImageFileError(path_ + ": the WAV file could not be written in full");
}

}  // namespace ev40
