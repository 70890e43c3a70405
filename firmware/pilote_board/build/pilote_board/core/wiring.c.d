build/pilote_board/core/wiring.c.o: \
 /usr/share/arduino/hardware/arduino/avr/cores/arduino/wiring.c \
 /usr/share/arduino/hardware/arduino/avr/cores/arduino/wiring_private.h \
 /usr/share/arduino/hardware/arduino/avr/cores/arduino/Arduino.h \
 /usr/share/arduino/hardware/arduino/avr/cores/arduino/binary.h \
 /usr/share/arduino/hardware/arduino/avr/variants/standard/pins_arduino.h
