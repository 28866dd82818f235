// The GPIO library interface the pump programs use, as the simulated board
// provides it. Declared from the library's documented signatures only; on a
// board the build uses the installed library's own header instead.
#ifndef BOARDSIM_WIRINGPI_H
#define BOARDSIM_WIRINGPI_H

#define OUTPUT 1
#define LOW 0
#define HIGH 1

// Models that piBoardId reports, by the library's numbers: the Pi 1's, and
// the Compute Modules on which set-up numbers pins by BCM GPIO.
#define PI_MODEL_A 0
#define PI_MODEL_B 1
#define PI_MODEL_AP 2
#define PI_MODEL_BP 3
#define PI_MODEL_CM 6
#define PI_MODEL_CM3 10
#define PI_MODEL_CM3P 16

// The versions piBoardId reports for the Pi 1: the first, and the 1.2 of
// most of its old-style codes.
#define PI_VERSION_1 0
#define PI_VERSION_1_2 2

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiSetup(void);
void pinMode(int pin, int mode);
void digitalWrite(int pin, int value);
void delay(unsigned int ms);
void piBoardId(int *model, int *rev, int *mem, int *maker, int *overVolted);
int wpiPinToGpio(int wpiPin);

#ifdef __cplusplus
}
#endif

#endif
