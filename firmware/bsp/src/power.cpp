// Peripheral clocks: a device that sits behind the peripheral bus needs the bridge (BDMA bit)
// and, for most of them, the port logic (GPIO bit) clocked as well.
#include "power.h"

#include "common_types.h"
#include "s3c44b0x.h"

#define BIT(n) (1u << (n))

// Bits of every device that needs the bridge; while none is set the bridge may stop.
#define BRIDGE_USERS                                                            \
    (CLKCON_TIMER_MASK | CLKCON_SIO_MASK | CLKCON_LCD_MASK | CLKCON_UART0_MASK | \
     CLKCON_UART1_MASK | CLKCON_GPIO_MASK | CLKCON_RTC_MASK | CLKCON_ADC_MASK |  \
     CLKCON_IIC_MASK | CLKCON_IIS_MASK)

enum class Group : uint8 { None, A, B, C };

static Group group_of(uint8 device)
{
    switch (device) {
    case TIMER: case SIO: case LCD: case UART0: case UART1: case ADC: case IIC: case IIS:
        return Group::A;
    case RTC: case GPIO:
        return Group::B;
    case BDMA: case ZDMA:
        return Group::C;
    default:
        return Group::None;
    }
}

extern "C" {

void power_on(uint8 device)
{
    switch (group_of(device)) {
    case Group::A:
        CLKCON |= BIT(device) | BIT(BDMA) | BIT(GPIO);
        break;
    case Group::B:
        CLKCON |= BIT(device) | BIT(BDMA);
        break;
    case Group::C:
        CLKCON |= BIT(device);
        break;
    case Group::None:
        break;
    }
}

void power_off(uint8 device)
{
    switch (group_of(device)) {
    case Group::A:
    case Group::B:
        CLKCON &= ~BIT(device);
        if ((CLKCON & BRIDGE_USERS) == 0) {
            CLKCON &= ~BIT(BDMA);
        }
        break;
    case Group::C:
        CLKCON &= ~BIT(device);
        break;
    case Group::None:
        break;
    }
}

uint8 power_status(uint8 device)
{
    return (CLKCON >> device) & 1;
}

}
