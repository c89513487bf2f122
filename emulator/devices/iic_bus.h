// The board's IIC bus as its parts take part in it, a byte at a time: a master's START, an
// address byte that one part acknowledges, bytes the master writes to the part it addressed or
// reads from it with its own acknowledge after each, and a STOP. The bit timing on SCL and SDA
// is the master's (the IIC controller's) to model; the parts answer each byte as of its first
// bit. A part that is not addressed ignores everything until the next START.
#pragma once

#include <cstdint>
#include <vector>

namespace ev40 {

class IicPart {
public:
    // START or repeated START.
    virtual void start() = 0;
    // True: acknowledged, so the part is the one addressed until the next START or STOP.
    virtual bool address(uint8_t byte) = 0;
    // From the master; true: acknowledged.
    virtual bool write(uint8_t byte) = 0;
    // To the master, which then acknowledges it (or not: the last byte it wants).
    virtual uint8_t read() = 0;
    virtual void acknowledged(bool ack) = 0;
    virtual void stop() = 0;

protected:
    ~IicPart() = default;
};

class IicBus {
public:
    // Wiring, in the order the parts take an address.
    void attach(IicPart& part) { parts_.push_back(&part); }
    size_t part_count() const { return parts_.size(); }

    // `master`: the part driving the bus, which does not answer itself (nullptr: none of ours).
    void start(const IicPart* master)
    {
        addressed_ = -1;
        for (IicPart* part : parts_)
            if (part != master) part->start();
        master_ = master;
    }
    bool address(uint8_t byte)
    {
        for (size_t i = 0; i < parts_.size(); ++i)
            if (parts_[i] != master_ && parts_[i]->address(byte)) {
                addressed_ = int(i);
                return true;
            }
        return false;
    }
    bool write(uint8_t byte) { return addressed_ >= 0 && parts_[size_t(addressed_)]->write(byte); }
    // Nobody drives SDA: the pull-up reads 1s.
    uint8_t read() { return addressed_ >= 0 ? parts_[size_t(addressed_)]->read() : 0xff; }
    void acknowledged(bool ack)
    {
        if (addressed_ >= 0) parts_[size_t(addressed_)]->acknowledged(ack);
    }
    void stop()
    {
        for (IicPart* part : parts_)
            if (part != master_) part->stop();
        addressed_ = -1;
        master_ = nullptr;
    }

    // Nobody addressed and no master, the parts told nothing (each is reset on its own).
    void release()
    {
        addressed_ = -1;
        master_ = nullptr;
    }

    // For save states: the part addressed, by its place in the wiring (-1: none), and the
    // master's (-1: none of the bus's own parts, or no transfer).
    int addressed() const { return addressed_; }
    int master_index() const
    {
        for (size_t i = 0; i < parts_.size(); ++i)
            if (parts_[i] == master_) return int(i);
        return -1;
    }
    void restore(int addressed, int master)
    {
        addressed_ = addressed >= 0 && size_t(addressed) < parts_.size() ? addressed : -1;
        master_ = master >= 0 && size_t(master) < parts_.size() ? parts_[size_t(master)] : nullptr;
    }

private:
    std::vector<IicPart*> parts_;
    const IicPart* master_ = nullptr;
    int addressed_ = -1;
};

}  // namespace ev40
