build/pilote_board/core/hooks.c.o: \
 /usr/share/arduino/hardware/arduino/avr/cores/arduino/hooks.c
