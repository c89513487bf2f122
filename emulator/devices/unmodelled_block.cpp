/*
 * Stores writes to the enable register and warns once when one of them sets the enable field.
 */
#include "devices/unmodelled_block.h"

#include <string>

#include "core/diagnostics.h"

namespace ev40 {

UnmodelledBlock::UnmodelledBlock(DeviceContext context, const char* name, const chip_registers::Block& block,
                                 chip::FieldName enable)
    : RegisterBlock(context, name, block), context_(context)
{
    // The handler keeps a reference to this entry, so the block's register table must outlive the
    // object.
    const chip_registers::Register& reg = block.registers[enable.reg.index];
    registers_.on_write(enable.reg, [this, enable, &reg](uint32_t value) {
        registers_.store(enable.reg, value);
        // reset() is not overridden here, so said_ keeps its value.
        if (said_ || !enable.test(value)) return;
        said_ = true;
        context_.diagnostics.warn(std::string(name_) + ": the program enabled the block (" + reg.name + " " +
                                  hex32(value) + "), whose behaviour ev40 does not model: its registers only keep "
                                  "what is written");
    });
}

}  // namespace ev40
