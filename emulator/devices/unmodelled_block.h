// A block of the chip whose registers are described but whose behaviour is not modelled (IIC
// and IIS): every register answers and keeps what is written within its fields, read-only
// fields read their reset values, and nothing happens on the bus or the pins. The first time
// the program sets the block's enable field, a warning names the block and the field, so that
// a program waiting on it for ever has a hint why.
#pragma once

#include "devices/system_regs.h"

namespace ev40 {

class UnmodelledBlock : public RegisterBlock {
public:
    // enable: the field whose setting puts the block to work (IISCON's EN, IICSTAT's OUTPUT_EN).
    UnmodelledBlock(DeviceContext context, const char* name, const chip_registers::Block& block,
                    chip::FieldName enable);

private:
    DeviceContext context_;
    bool said_ = false;  // said once a run: a report, not part of the board's state
};

}  // namespace ev40
