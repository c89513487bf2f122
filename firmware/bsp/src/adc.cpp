// Analogue-to-digital converter, polled.
#include "adc.h"

#include "common_types.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

#define ADC_PRESCALER 19
#define ADC_WAKE_MS 10
#define ADC_SETTLE_MS 10
#define ADC_SAMPLES 5

static uint8 state;

extern "C" {

void adc_init(void)
{
    // The converter's registers need its clock and the peripheral bus before power_on runs.
    CLKCON |= CLKCON_ADC_MASK | CLKCON_BDMA_MASK;
    ADCPSR = ADC_PRESCALER;
    adc_off();
}

void adc_on(void)
{
    power_on(ADC);
    ADCCON &= ~ADCCON_SLEEP_MASK;
    sw_delay_ms(ADC_WAKE_MS);
    state = ON;
}

void adc_off(void)
{
    ADCCON |= ADCCON_SLEEP_MASK;
    power_off(ADC);
    state = OFF;
}

uint8 adc_status(void)
{
    return state;
}

uint16 adc_getSample(uint8 ch)
{
    // A whole-word write: selects the input and clears sleep, read-start and start.
    ADCCON = ch << ADCCON_INPUT_SELECT_SHIFT;
    sw_delay_ms(ADC_SETTLE_MS);
    uint32 sample = 0;
    for (uint8 i = 0; i < ADC_SAMPLES; i++) {
        ADCCON |= ADCCON_ENABLE_START_MASK;
        // Wait for the conversion to begin first, so that the end flag is never the one
        // left over from the previous conversion.
        while (ADCCON & ADCCON_ENABLE_START_MASK) {
        }
        while (!(ADCCON & ADCCON_FLAG_MASK)) {
        }
        sample += ADCDAT & ADCDAT_DATA_MASK;
    }
    return (uint16)(sample / ADC_SAMPLES);
}

void adc_open(void (*isr)(void))
{
    pISR_ADC = (uint32)isr;
    I_ISPC = BIT_ADC;
    INTMSK &= ~(BIT_GLOBAL | BIT_ADC);
}

void adc_close(void)
{
    INTMSK |= BIT_ADC;
    pISR_ADC = (uint32)isr_ADC_dummy;
}

}  // extern "C"
