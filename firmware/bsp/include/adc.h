// Analogue-to-digital converter: averaged, polled samples of the inputs AIN0 to AIN7.
#ifndef ADC_H
#define ADC_H

#include "common_types.h"

#define ADC_AIN0 0
#define ADC_AIN1 1
#define ADC_AIN2 2
#define ADC_AIN3 3
#define ADC_AIN4 4
#define ADC_AIN5 5
#define ADC_AIN6 6
#define ADC_AIN7 7

#ifdef __cplusplus
extern "C" {
#endif
void adc_init(void);
void adc_on(void);
void adc_off(void);
uint8 adc_status(void);
// Average of five conversions of input ch (0 to 7), 0 to 1023. The converter must be on.
uint16 adc_getSample(uint8 ch);
void adc_open(void (*isr)(void));
void adc_close(void);
#ifdef __cplusplus
}
#endif

#endif
