// The GPIO library interface the pump programs use, as the simulated board
// provides it. Declared from the library's documented signatures only; on a
// board the build uses the installed library's own header instead.
#ifndef BOARDSIM_WIRINGPI_H
#define BOARDSIM_WIRINGPI_H

#define OUTPUT 1
#define LOW 0
#define HIGH 1

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiSetup(void);
void pinMode(int pin, int mode);
void digitalWrite(int pin, int value);
void delay(unsigned int ms);

#ifdef __cplusplus
}
#endif

#endif
