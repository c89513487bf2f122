// Build-time configuration: there is no run-time configuration.
#ifndef COMMON_CONF_H
#define COMMON_CONF_H

// I/O methods of the drivers; polling is the only one this firmware provides.
#define POOLING 1
#define INTERRUPT 2

#define UART0_BAUD_RATE 115200
#define UART0_IO_METHOD POOLING
#define TS_IO_METHOD POOLING
#define ADC_IO_METHOD POOLING

#endif
